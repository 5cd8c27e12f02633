#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/analyzer/analyzer.hpp"
#include "ai/analyzer/text.hpp"

using namespace kelvra::analyzer;

namespace {

const std::string kNvmLoad =
    R"(export NVM_DIR="$HOME/.nvm"; [ -s "$NVM_DIR/nvm.sh" ] && . "$NVM_DIR/nvm.sh" && nvm use )";

// Which rule answers, by its title ("" = none).
struct RuleCase {
    const char* name;
    std::string command;
    std::string output;
    std::string title;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

class RuleChoice : public testing::TestWithParam<RuleCase> {};

TEST_P(RuleChoice, PicksTheFirstMatchingRule) {
    const auto& c = GetParam();
    const auto s = analyze_command(c.command, c.output);
    if (c.title.empty()) {
        EXPECT_FALSE(s.has_value());
    } else {
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->title, c.title);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, RuleChoice,
    testing::Values(
        RuleCase{"DiskFull", "cp a b", "cp: error writing 'b': No space left on device",
                 "Disco cheio detectado"},
        RuleCase{"Enospc", "npm i", "npm ERR! code ENOSPC", "Disco cheio detectado"},
        RuleCase{"DiskBeatsPermission", "x", "ENOSPC ... Permission denied",
                 "Disco cheio detectado"},
        RuleCase{"DiskBeatsCommandNotFound", "x", "nvm: command not found; no space left",
                 "Disco cheio detectado"},
        RuleCase{"NvmBashForm", "nvm use 18", "bash: nvm: command not found", "NVM não carregado"},
        RuleCase{"NvmZshFormIsPlainNotFound", "nvm use 18", "zsh: command not found: nvm",
                 "Comando não encontrado"},
        RuleCase{"NvmRuleIgnoresTheCommand", "ls", "nvm: command not found", "NVM não carregado"},
        RuleCase{"CommandNotFound", "gti status", "bash: gti: command not found",
                 "Comando não encontrado"},
        RuleCase{"NotFoundBeatsPort", "x", "command not found; address already in use",
                 "Comando não encontrado"},
        RuleCase{"PortInUse", "node s.js", "Error: listen: Address already in use",
                 "Porta já está em uso"},
        RuleCase{"EaddrinuseCapitals", "node s.js", "Error: listen EADDRINUSE: :::3000",
                 "Porta já está em uso"},
        RuleCase{"PortBeatsModule", "x", "eaddrinuse cannot find module", "Porta já está em uso"},
        RuleCase{"ModuleNotFound", "python a.py", "ModuleNotFoundError: Module not found: x",
                 "Módulo não encontrado"},
        RuleCase{"CannotFindModule", "node a.js", "Error: Cannot find module 'express'",
                 "Módulo não encontrado"},
        RuleCase{"ModuleBeatsPermission", "x", "permission denied; cannot find module",
                 "Módulo não encontrado"},
        RuleCase{"PermissionDenied", "./run.sh", "bash: ./run.sh: Permission denied",
                 "Permissão negada"},
        // Lower-casing is Unicode-wide: the capital dotted I lowers to a plain i.
        RuleCase{"UnicodeUpperCase", "x", "PERMISSION DENİED", "Permissão negada"},
        RuleCase{"EmptyOutput", "nvm use 18", "", ""}, RuleCase{"EmptyEverything", "", "", ""},
        RuleCase{"NothingKnown", "make", "make: *** No rule to make target 'all'.  Stop.", ""}),
    [](const testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

// Every action of every rule, field by field.
struct ActionRow {
    std::string label, command, risk;
    bool confirm, env;
    std::string description;
};

void expectActions(const Suggestion& s, const std::vector<ActionRow>& rows) {
    ASSERT_EQ(s.actions.size(), rows.size()) << s.title;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(s.title + " action " + std::to_string(i + 1));
        const Action& a = s.actions[i];
        EXPECT_EQ(a.label, rows[i].label);
        EXPECT_EQ(a.command, rows[i].command);
        EXPECT_EQ(a.risk, rows[i].risk);
        EXPECT_EQ(a.requires_confirmation, rows[i].confirm);
        EXPECT_EQ(a.updates_session_env, rows[i].env);
        EXPECT_EQ(a.description, rows[i].description);
    }
}

TEST(Rules, EveryTextAndAction) {
    struct Full {
        std::string output, title, description;
        std::vector<ActionRow> actions;
    };
    const std::vector<Full> all = {
        {"no space left",
         "Disco cheio detectado",
         "Seu sistema pode estar sem espaço disponível",
         {{"Verificar espaço em disco", "df -h", "low", false, false, ""},
          {"Limpar cache do sistema (Mac)", "rm -rf ~/Library/Caches/*", "high", true, false, ""},
          {"Limpar cache do npm", "npm cache clean --force", "medium", true, false, ""}}},
        {"nvm: command not found",
         "NVM não carregado",
         "O nvm costuma existir como função do shell interativo e pode não estar disponível no "
         "executor atual",
         {{"Carregar nvm e usar a versão solicitada", kNvmLoad + "20", "low", false, true,
           "Executa o nvm carregando ~/.nvm/nvm.sh no mesmo comando"},
          {"Adicionar carregamento do nvm ao shell", "", "low", false, false,
           "Adicione o carregamento do nvm ao seu ~/.zshrc ou ~/.bashrc e reinicie o terminal"}}},
        {"command not found",
         "Comando não encontrado",
         "O comando digitado não existe no sistema",
         {{"Verificar se o comando está correto", "", "low", false, false, ""},
          {"Instalar a ferramenta necessária", "", "low", false, false, ""}}},
        {"address already in use",
         "Porta já está em uso",
         "Outro processo já está utilizando essa porta",
         {{"Listar processos na porta", "lsof -i :PORTA", "low", false, false, ""},
          {"Finalizar processo (kill)", "kill -9 <PID>", "high", true, false, ""},
          {"Alterar porta da aplicação", "", "low", false, false, ""}}},
        {"module not found",
         "Módulo não encontrado",
         "Dependência pode não estar instalada",
         {{"Instalar dependências (pnpm)", "pnpm install", "medium", true, false, ""},
          {"Instalar dependências (npm)", "npm install", "medium", true, false, ""},
          {"Verificar package.json", "", "low", false, false, ""}}},
        {"permission denied",
         "Permissão negada",
         "Você não tem permissão para executar esse comando",
         {{"Dar permissão ao arquivo", "chmod +x <arquivo>", "medium", true, false, ""},
          {"Executar com sudo", "sudo <comando>", "high", true, false, ""}}},
    };
    for (const auto& f : all) {
        const auto s = analyze_command("nvm use 20", f.output);
        ASSERT_TRUE(s.has_value()) << f.output;
        EXPECT_EQ(s->title, f.title);
        EXPECT_EQ(s->description, f.description);
        expectActions(*s, f.actions);
    }
}

TEST(Rules, NvmCommandFromTheCommandLine) {
    EXPECT_EQ(kNvmLoad.size(), 88u);
    const struct {
        std::string command, expected;
    } cases[] = {
        {"  NVM use 18  ", kNvmLoad + "18"},
        {"nvm use", kNvmLoad + "<versao>"},
        {"nvm USE LTS/Iron --silent", kNvmLoad + "lts/iron"},
        {"\tnvm\t\tuse   v20.1.0\n", kNvmLoad + "v20.1.0"},
        {"nvm install 18", kNvmLoad + "<versao>"},
        {"nvmuse 18", kNvmLoad + "<versao>"},
        {"", kNvmLoad + "<versao>"},
        {"\u00a0nvm\u3000use\u2003Ä18\u2029", kNvmLoad + "ä18"},
    };
    EXPECT_EQ((kNvmLoad + "<versao>").size(), 96u);
    for (const auto& c : cases) {
        const auto s = analyze_command(c.command, "bash: NVM: Command Not Found");
        ASSERT_TRUE(s.has_value()) << c.command;
        EXPECT_EQ(s->actions.at(0).command, c.expected) << c.command;
    }
}

TEST(Rules, NvmVersionWord) {
    const struct {
        std::string line, word;
    } cases[] = {
        {"nvm use 18", "18"},
        {"nvm use 18 extra", "18"},
        {"nvm  use\t16", "16"},
        {"nvm use", ""},
        {"nvm", ""},
        {"", ""},
        {"nvm install 18", ""},
        {"xnvm use 18", ""},
        {"nvm use lts/*", "lts/*"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nvm_version(c.line), c.word) << c.line;
}

TEST(Text, LowerCaseAndTrim) {
    EXPECT_EQ(to_lower("ÀÉÎÕÜ ÇÑ ΣΑΣ ABC"), "àéîõü çñ σασ abc");
    EXPECT_EQ(to_lower("a\xff"
                       "b\xc3"),
              "a\uFFFDb\uFFFD");
    EXPECT_EQ(trim_space("\u00a0 x y\u3000\n"), "x y");
    EXPECT_EQ(trim_space("\xa0x"), "\xa0x");  // a lone continuation byte is not white space
    EXPECT_EQ(trim_space("   "), "");
}

}  // namespace
