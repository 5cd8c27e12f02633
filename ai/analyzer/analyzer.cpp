/*
 * Matches a command's captured output against an ordered set of failure patterns and returns the
 * first matching Suggestion with ready-made actions, or nothing. Both the command and the output
 * are trimmed or lower-cased before matching, so every pattern is written in lower case. The nvm
 * rule uses nvm_version to put the requested version into a command that loads nvm's script first.
 * Its first action passes true as the last argument, marking it as an action that updates the
 * session environment.
 */
#include "ai/analyzer/analyzer.hpp"

#include <string_view>

#include "ai/analyzer/text.hpp"

namespace kelvra::analyzer {

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// Takes its arguments in a different order from the fields: description comes before risk in
// Action, but it is an optional argument here. env fills updates_session_env.
Action act(std::string label, std::string command, const RiskLevel& risk, bool confirm,
           std::string description = {}, bool env = false) {
    return Action{std::move(label), std::move(command), std::move(description), risk, confirm, env};
}

// Loads nvm's script in the same command line, for shells that lack its function.
constexpr std::string_view kNvmPrefix =
    R"(export NVM_DIR="$HOME/.nvm"; [ -s "$NVM_DIR/nvm.sh" ] && . "$NVM_DIR/nvm.sh" && nvm use )";

}  // namespace

// Takes the third word of a command that starts with the words nvm and use, so "nvm use 18" gives
// "18". Fewer than three words, or any other first two words, give an empty string.
std::string nvm_version(const std::string& command) {
    const auto words = fields(command);
    if (words.size() < 3 || words[0] != "nvm" || words[1] != "use") return {};
    return std::string(words[2]);
}

std::optional<Suggestion> analyze_command(const std::string& command, const std::string& output) {
    const std::string cmd = to_lower(trim_space(command));
    const std::string out = to_lower(output);

    // Rules are tried in this order and the first hit wins, so output that mentions both a full
    // disk and a busy port gets only the disk suggestion.
    if (contains(out, "no space left") || contains(out, "enospc")) {
        return Suggestion{
            "Disco cheio detectado",
            "Seu sistema pode estar sem espaço disponível",
            {act("Verificar espaço em disco", "df -h", kRiskLow, false),
             act("Limpar cache do sistema (Mac)", "rm -rf ~/Library/Caches/*", kRiskHigh, true),
             act("Limpar cache do npm", "npm cache clean --force", kRiskMedium, true)}};
    }
    // This test must come before the generic "command not found" test below, because that text is
    // contained in this one. Swapping the two would hide the nvm suggestion.
    if (contains(out, "nvm: command not found")) {
        const std::string version = nvm_version(cmd);
        std::string load(kNvmPrefix);
        // With no version in the command, the "<versao>" placeholder stays in place, and
        // has_placeholder in risk.cpp recognises it.
        load += version.empty() ? "<versao>" : version;
        return Suggestion{
            "NVM não carregado",
            "O nvm costuma existir como função do shell interativo e pode não estar disponível no "
            "executor atual",
            {act("Carregar nvm e usar a versão solicitada", std::move(load), kRiskLow, false,
                 "Executa o nvm carregando ~/.nvm/nvm.sh no mesmo comando", true),
             act("Adicionar carregamento do nvm ao shell", "", kRiskLow, false,
                 "Adicione o carregamento do nvm ao seu ~/.zshrc ou ~/.bashrc e reinicie o "
                 "terminal")}};
    }
    if (contains(out, "command not found")) {
        return Suggestion{"Comando não encontrado",
                          "O comando digitado não existe no sistema",
                          {act("Verificar se o comando está correto", "", kRiskLow, false),
                           act("Instalar a ferramenta necessária", "", kRiskLow, false)}};
    }
    if (contains(out, "address already in use") || contains(out, "eaddrinuse")) {
        // These commands carry PORTA and <PID> for the user to replace. has_placeholder matches
        // both.
        return Suggestion{"Porta já está em uso",
                          "Outro processo já está utilizando essa porta",
                          {act("Listar processos na porta", "lsof -i :PORTA", kRiskLow, false),
                           act("Finalizar processo (kill)", "kill -9 <PID>", kRiskHigh, true),
                           act("Alterar porta da aplicação", "", kRiskLow, false)}};
    }
    if (contains(out, "module not found") || contains(out, "cannot find module")) {
        return Suggestion{"Módulo não encontrado",
                          "Dependência pode não estar instalada",
                          {act("Instalar dependências (pnpm)", "pnpm install", kRiskMedium, true),
                           act("Instalar dependências (npm)", "npm install", kRiskMedium, true),
                           act("Verificar package.json", "", kRiskLow, false)}};
    }
    if (contains(out, "permission denied")) {
        return Suggestion{"Permissão negada",
                          "Você não tem permissão para executar esse comando",
                          {act("Dar permissão ao arquivo", "chmod +x <arquivo>", kRiskMedium, true),
                           act("Executar com sudo", "sudo <comando>", kRiskHigh, true)}};
    }
    // No rule matched. Callers get nothing rather than an empty Suggestion.
    return std::nullopt;
}

}  // namespace kelvra::analyzer
