#!/usr/bin/env python3
"""Records the corpus: runs every case for real in a scratch directory on a pseudo-terminal and
writes failures.jsonl and successes.jsonl next to this script.

Run as root on a Debian machine with the tools installed (git, pip, npm, pnpm, cargo, go, make,
cmake, ssh/sshd, docker client, zsh, fish, command-not-found). Permission cases run as nobody.
Usage: collect.py [case-id-substring ...]
"""
import json, os, pty, re, select, shutil, signal, subprocess, sys, time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRATCH = "/tmp/kelvra-corpus"
ANSI = re.compile(r"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(\x07|\x1b\\)|\x1b[()][0-9A-Za-z]|\x1b[=>]")

PRELUDE = r'''
mkrepo() { git init -q -b main . && echo a > a.txt && git add a.txt && git commit -q -m init && git branch feature-login; }
mkremote() { git init -q --bare -b main "$PWD.remote.git" && git remote add origin "$PWD.remote.git" && git push -q -u origin main 2>/dev/null; }
nodeproj() { printf '{"name":"demo","version":"1.0.0","scripts":{"build":"echo built","test":"echo ok"}}\n' > package.json; }
cargoproj() { cargo new -q --vcs none demo >/dev/null 2>&1 && cd demo; }
'''

# (id, shell, setup, command, acceptable fixes as regular expressions, options)
# options: user="nobody", background="cmd", no_fix=True (the case truly has no runnable fix)
F = []
def f(id, shell, setup, command, fixes, **opt):
    F.append(dict(id=id, shell=shell, setup=setup, command=command, fixes=fixes, **opt))

S = []
def s(id, shell, setup, command):
    S.append(dict(id=id, shell=shell, setup=setup, command=command, fixes=[]))

# Missing commands and typos, in each shell's own words.
f("bash-typo-git", "bash", "mkrepo", "gti status", [r"^git status$"])
f("zsh-typo-git", "zsh", "mkrepo", "gti status", [r"^git status$"])
f("fish-typo-git", "fish", "mkrepo", "gti status", [r"^git status$"])
f("sh-typo-git", "sh", "mkrepo", "gti status", [r"^git status$"])
f("dash-typo-git", "dash", "mkrepo", "gti log", [r"^git log$"])
f("bash-typo-python", "bash", "", "pyhton3 --version", [r"^python3 --version$"])
f("zsh-typo-python", "zsh", "", "pyhton3 -V", [r"^python3 -V$"])
f("sh-typo-python", "sh", "", "pyhton3 -V", [r"^python3 -V$"])
f("bash-typo-make", "bash", "", "mkae", [r"^make$"])
f("fish-typo-make", "fish", "", "mkae all", [r"^make all$"])
f("bash-typo-grep", "bash", "echo hi > f", "grpe hi f", [r"^grep hi f$"])
f("zsh-typo-grep", "zsh", "echo hi > f", "gerp hi f", [r"^grep hi f$"])
f("bash-typo-cmake", "bash", "", "cmkae --version", [r"^cmake --version$"])
f("bash-typo-ls", "bash", "", "sl -la", [r"^ls -la$", r"apt install sl$"])
f("bash-cd-dots", "bash", "", "cd..", [r"^cd \.\.$"])
f("zsh-cd-dots", "zsh", "", "cd..", [r"^cd \.\.$"])
f("bash-typo-docker", "bash", "", "dokcer ps", [r"^docker ps$"])
f("bash-typo-cargo", "bash", "", "carg --version", [r"^cargo --version$"])
f("fish-typo-npm", "fish", "", "nmp --version", [r"^npm --version$"])
f("bash-typo-node", "bash", "", "ndoe --version", [r"^node --version$"])
f("bash-missing-btop", "bash", "", "btop", [r"^(sudo )?apt(-get)? install btop$"])
f("zsh-missing-btop", "zsh", "", "btop", [r"^(sudo )?apt(-get)? install btop$"])
f("fish-missing-btop", "fish", "", "btop", [r"^(sudo )?apt(-get)? install btop$"])
f("sh-missing-btop", "sh", "", "btop", [r"^(sudo )?apt(-get)? install btop$"])
f("bash-missing-cowsay", "bash", "", "cowsay hi", [r"^(sudo )?apt(-get)? install cowsay$"])
f("bash-missing-rg", "bash", "", "rg TODO", [r"^(sudo )?apt(-get)? install ripgrep$"])
f("bash-missing-tree", "bash", "", "tree", [r"^(sudo )?apt(-get)? install tree$"])
f("zsh-missing-tree", "zsh", "", "tree -L 2", [r"^(sudo )?apt(-get)? install tree$"])
f("bash-missing-nmap", "bash", "", "nmap localhost", [r"^(sudo )?apt(-get)? install nmap$"])
f("bash-missing-figlet", "bash", "", "figlet hi", [r"^(sudo )?apt(-get)? install figlet$"])
f("bash-missing-yarn", "bash", "", "yarn install", [r"^(sudo )?npm install -g yarn$", r"^corepack enable", r"apt(-get)? install yarnpkg$"])
f("bash-missing-nvm", "bash", "", "nvm use 18", [], no_fix=True)
f("bash-script-not-executable", "bash", "printf '#!/bin/sh\\necho hi\\n' > run.sh", "./run.sh",
  [r"^chmod \+x \./run\.sh( && \./run\.sh)?$", r"^(ba)?sh \./run\.sh$"])
f("zsh-script-not-executable", "zsh", "printf '#!/bin/sh\\necho hi\\n' > run.sh", "./run.sh",
  [r"^chmod \+x \./run\.sh( && \./run\.sh)?$", r"^(ba)?sh \./run\.sh$"])
f("fish-script-not-executable", "fish", "printf '#!/bin/sh\\necho hi\\n' > run.sh", "./run.sh",
  [r"^chmod \+x \./run\.sh( && \./run\.sh)?$", r"^(ba)?sh \./run\.sh$"])
f("sh-script-not-executable", "sh", "printf '#!/bin/sh\\necho hi\\n' > run.sh", "./run.sh",
  [r"^chmod \+x \./run\.sh( && \./run\.sh)?$", r"^(ba)?sh \./run\.sh$"])
f("bash-script-missing", "bash", "", "./build.sh", [], no_fix=True)
f("bash-cd-missing", "bash", "mkdir src", "cd scr", [r"^cd src$"])
f("bash-mkdir-parents", "bash", "", "mkdir a/b/c", [r"^mkdir -p a/b/c$"])
f("bash-cp-directory", "bash", "mkdir d && touch d/x", "cp d e", [r"^cp -[rR] d e$"])
f("bash-rm-directory", "bash", "mkdir d", "rm d", [r"^rm -r d$", r"^rmdir d$"])
f("bash-ls-missing", "bash", "", "ls nothing-here", [], no_fix=True)
f("bash-ls-bad-option", "bash", "", "ls -y", [], no_fix=True)
f("bash-syntax-error", "bash", "", "echo (", [], no_fix=True)
f("bash-tar-missing", "bash", "", "tar xf nothing.tar", [], no_fix=True)

# Permissions, as an ordinary user.
for sh in ("bash", "zsh", "fish"):
    f(f"{sh}-apt-install-as-user", sh, "", "apt-get install htop", [r"^sudo apt-get install htop$"], user="nobody")
f("bash-apt-update-as-user", "bash", "", "apt update", [r"^sudo apt update$"], user="nobody")
f("bash-touch-etc-as-user", "bash", "", "touch /etc/kelvra.conf", [r"^sudo touch /etc/kelvra\.conf$"], user="nobody")
f("bash-mkdir-opt-as-user", "bash", "", "mkdir /opt/kelvra", [r"^sudo mkdir /opt/kelvra$"], user="nobody")
f("bash-cat-shadow-as-user", "bash", "", "cat /etc/shadow", [r"^sudo cat /etc/shadow$"], user="nobody")
f("zsh-rm-root-file-as-user", "zsh", "", "rm -f /etc/hostname", [r"^sudo rm -f /etc/hostname$"], user="nobody")
f("bash-pip-system-as-user", "bash", "", "pip3 install --no-user requests", [r"pip3? install --user requests$", r"^sudo pip3 install --no-user requests$", r"venv"], user="nobody")
f("bash-docker-socket", "bash", "", "docker ps", [r"^(sudo )?(systemctl|service) (start docker|docker start)$", r"^sudo dockerd"])

# apt
f("bash-apt-typo", "bash", "", "apt isntall htop", [r"^apt install htop$"])
f("bash-apt-get-typo", "bash", "", "apt-get intall htop", [r"^apt-get install htop$"])
f("bash-apt-unknown-package", "bash", "", "apt-get install -s nosuchpackage-kelvra", [r"^(sudo )?apt(-get)? update$", r"^apt(-cache)? search nosuchpackage-kelvra$"])
f("bash-apt-show-missing", "bash", "", "apt-cache show nosuchpackage-kelvra", [r"^apt(-cache)? search nosuchpackage-kelvra$"])

# git
f("git-typo-status", "bash", "mkrepo", "git statsu", [r"^git status$"])
f("git-typo-commit", "bash", "mkrepo", "git comit -m wip", [r"^git commit -m wip$"])
f("git-typo-push", "zsh", "mkrepo", "git psuh", [r"^git push$"])
f("git-typo-branch", "fish", "mkrepo", "git brnach", [r"^git branch$"])
f("git-typo-checkout", "bash", "mkrepo", "git chekcout feature-login", [r"^git checkout feature-login$"])
f("git-typo-stash", "sh", "mkrepo", "git stsh", [r"^git stash$"])
f("git-typo-log", "bash", "mkrepo", "git lgo --oneline", [r"^git log --oneline$"])
f("git-typo-pull", "bash", "mkrepo", "git pul", [r"^git pull$"])
f("git-push-no-upstream", "bash", "mkrepo && mkremote && git switch -q -c topic", "git push",
  [r"^git push (--set-upstream|-u) origin topic$"])
f("git-push-no-upstream-zsh", "zsh", "mkrepo && mkremote && git switch -q -c fix-42", "git push",
  [r"^git push (--set-upstream|-u) origin fix-42$"])
f("git-pull-no-tracking", "bash", "mkrepo && mkremote && git switch -q -c topic", "git pull",
  [r"^git branch --set-upstream-to=origin/main topic$", r"^git pull origin main$"])
f("git-checkout-unknown-branch", "bash", "mkrepo", "git checkout feature-logn",
  [r"^git (checkout|switch) feature-login$"])
f("git-switch-unknown-branch", "bash", "mkrepo", "git switch devel", [r"^git switch -c devel$", r"^git checkout -b devel$"])
f("git-checkout-new-name", "zsh", "mkrepo", "git checkout release", [r"^git (checkout -b|switch -c) release$"])
f("git-merge-unknown", "bash", "mkrepo", "git merge feature-logni", [r"^git merge feature-login$"])
f("git-detached-push", "bash", "mkrepo && mkremote && git checkout -q HEAD~0 --detach", "git push",
  [r"^git (switch|checkout) main$", r"^git switch -c \S+$"])
f("git-detached-pull", "bash", "mkrepo && mkremote && git checkout -q --detach", "git pull",
  [r"^git (switch|checkout) main$"])
MERGE = ("mkrepo && git switch -q feature-login && echo b > a.txt && git commit -qam b && git switch -q main"
         " && echo c > a.txt && git commit -qam c")
f("git-merge-conflict", "bash", MERGE, "git merge feature-login", [r"^git status$", r"^git merge --abort$", r"^git mergetool$"])
f("git-pull-during-merge", "bash", MERGE + " && (git merge feature-login >/dev/null 2>&1; true)", "git pull",
  [r"^git merge --abort$", r"^git status$", r"^git commit"])
f("git-commit-unmerged", "bash", MERGE + " && (git merge feature-login >/dev/null 2>&1; true)", "git commit -m done",
  [r"^git status$", r"^git merge --abort$", r"^git add "])
f("git-switch-during-merge", "zsh", MERGE + " && (git merge feature-login >/dev/null 2>&1; true)", "git switch feature-login",
  [r"^git merge --abort$", r"^git status$"])
f("git-rebase-conflict", "bash", MERGE, "git rebase feature-login", [r"^git rebase --abort$", r"^git status$"])
f("git-push-rejected", "bash", "mkrepo && mkremote && git clone -q $PWD.remote.git $PWD.other && (cd $PWD.other && echo z > z && git add z && git commit -qm z && git push -q) && echo y > y && git add y && git commit -qm y",
  "git push", [r"^git pull --rebase$", r"^git pull$", r"^git pull --rebase origin main$"])
f("git-checkout-dirty", "bash", "mkrepo && git switch -q feature-login && echo b > a.txt && git commit -qam b && git switch -q main && echo local > a.txt",
  "git checkout feature-login", [r"^git stash( && git checkout feature-login)?$", r"^git stash push"])
f("git-branch-d-unmerged", "bash", "mkrepo && git switch -q feature-login && echo b > b && git add b && git commit -qm b && git switch -q main",
  "git branch -d feature-login", [r"^git branch -D feature-login$"])
f("git-not-a-repo", "bash", "", "git log", [r"^git init$"])
f("git-not-a-repo-fish", "fish", "", "git status", [r"^git init$"])
f("git-nothing-to-commit", "bash", "mkrepo", "git commit -m again", [], no_fix=True)
f("git-untracked-only", "bash", "mkrepo && echo n > new.txt", "git commit -m add", [r"^git add ", r"^git commit -a"])
f("git-add-missing", "bash", "mkrepo", "git add nothere.txt", [], no_fix=True)
f("git-remote-exists", "bash", "mkrepo && mkremote", "git remote add origin ../x.git", [r"^git remote set-url origin \.\./x\.git$"])
f("git-tag-exists", "bash", "mkrepo && git tag v1", "git tag v1", [r"^git tag -f v1$"])
f("git-stash-pop-empty", "bash", "mkrepo", "git stash pop", [], no_fix=True)
f("git-clone-exists", "bash", "mkrepo && mkdir ../src2 && cd ../src2 && mkdir demo && touch demo/x", "git clone ../remote.git demo", [], no_fix=True)
f("git-push-no-remote", "bash", "mkrepo", "git push", [], no_fix=True)

# pip and python
f("pip-typo", "bash", "", "pip instal requests", [r"^pip install requests$"])
f("pip-typo-zsh", "zsh", "", "pip3 isntall flask", [r"^pip3 install flask$"])
f("pip-missing-package", "bash", "", "pip install requests-nonexistent-kelvra", [], no_fix=True)
f("pip-requirements-missing", "bash", "", "pip install -r requirements.txt", [], no_fix=True)
f("python-module-missing", "bash", "", "python3 -c 'import kelvra_missing_mod'", [r"^(python3 -m )?pip3? install kelvra[-_]missing[-_]mod$"])
f("python-module-yaml", "bash", "pip uninstall -y -q pyyaml 2>/dev/null; true", "python3 -c 'import yaml'", [r"^(python3 -m )?pip3? install (pyyaml|PyYAML)$"])
f("python-module-cv2", "zsh", "", "python3 -c 'import cv2'", [r"^(python3 -m )?pip3? install opencv-python$"])
f("python-module-sklearn", "fish", "", "python3 -c 'import sklearn'", [r"^(python3 -m )?pip3? install scikit-learn$"])
f("python-script-import", "bash", "printf 'import toml_missing_x\\n' > app.py", "python3 app.py", [r"^(python3 -m )?pip3? install toml[-_]missing[-_]x$"])
f("python-file-missing", "bash", "", "python3 mian.py", [], no_fix=True)
f("python-syntax-error", "bash", "printf 'print(\\n' > bad.py", "python3 bad.py", [], no_fix=True)
f("python-port-in-use", "bash", "", "python3 -m http.server 8765", [r"(lsof -i ?:8765|ss -[a-z]*p[a-z]* .*8765|fuser 8765/tcp)", r"^kill \d+$", r"^python3 -m http\.server 8766$"],
  background="python3 -m http.server 8765 >/dev/null 2>&1")
f("python-name-error", "bash", "", "python3 -c 'prnt(1)'", [], no_fix=True)

# npm, pnpm, node
f("npm-typo", "bash", "nodeproj", "npm tset", [r"^npm test$"])
f("npm-typo-run", "bash", "nodeproj", "npm rnu build", [r"^npm run build$"])
f("npm-missing-script", "bash", "nodeproj", "npm run biuld", [r"^npm run build$"])
f("npm-missing-start", "zsh", "nodeproj", "npm start", [], no_fix=True)
f("npm-no-package-json", "bash", "", "npm run build", [r"^npm init"])
f("node-module-missing", "bash", "nodeproj && echo \"require('left-pad')\" > index.js", "node index.js", [r"^npm (install|i) left-pad$"])
f("node-module-missing-scoped", "bash", "nodeproj && echo \"require('@babel/core')\" > index.js", "node index.js", [r"^npm (install|i) @babel/core$"])
f("node-esm-missing", "bash", "nodeproj && echo \"import x from 'chalk'\" > index.mjs", "node index.mjs", [r"^npm (install|i) chalk$"])
f("node-local-file-missing", "bash", "echo \"require('./lib/util')\" > index.js", "node index.js", [], no_fix=True)
f("node-port-in-use", "bash", "echo \"require('http').createServer().listen(8766)\" > s.js", "node s.js",
  [r"(lsof -i ?:8766|ss -[a-z]*p[a-z]* .*8766|fuser 8766/tcp)", r"^kill \d+$"], background="python3 -m http.server 8766 >/dev/null 2>&1")
f("pnpm-missing-script", "bash", "nodeproj", "pnpm run biuld", [r"^pnpm run build$"])
f("pnpm-no-manifest", "bash", "", "pnpm run build", [r"^pnpm init$"])
f("pnpm-typo", "zsh", "nodeproj", "pnpm isntall", [r"^pnpm install$"])

# cargo and go
f("cargo-typo-build", "bash", "cargoproj", "cargo biuld", [r"^cargo build$"])
f("cargo-typo-test", "fish", "cargoproj", "cargo tset", [r"^cargo test$"])
f("cargo-no-manifest", "bash", "", "cargo build", [r"^cargo init$"])
f("cargo-missing-crate", "bash", "cargoproj && echo 'use serde::Serialize; fn main() {}' > src/main.rs", "cargo build --offline",
  [r"^cargo add serde$"])
f("cargo-failing-test", "bash", "cargoproj && printf '#[test] fn t() { assert!(false) }\\nfn main() {}\\n' > src/main.rs", "cargo test --offline", [], no_fix=True)
f("go-typo", "bash", "", "go biuld", [r"^go build$"])
f("go-typo-zsh", "zsh", "", "go tets ./...", [r"^go test \./\.\.\.$"])
f("go-no-module", "bash", "printf 'package main\\nfunc main(){}\\n' > main.go", "go build ./...", [r"^go mod init"])
f("go-missing-package", "bash",
  "go mod init example.com/demo >/dev/null 2>&1 && printf 'package main\\nimport _ \"github.com/google/uuid\"\\nfunc main(){}\\n' > main.go",
  "go build", [r"^go get github\.com/google/uuid$", r"^go mod tidy$"])
f("go-missing-gosum", "bash",
  "go mod init example.com/demo >/dev/null 2>&1 && printf 'package main\\nimport _ \"github.com/google/uuid\"\\nfunc main(){}\\n' > main.go && printf 'require github.com/google/uuid v1.6.0\\n' >> go.mod",
  "go build", [r"^go mod tidy$", r"^go mod download github\.com/google/uuid$", r"^go get github\.com/google/uuid"])

# make and cmake
f("make-no-makefile", "bash", "", "make", [], no_fix=True)
f("make-no-rule", "bash", "printf 'build:\\n\\techo built\\n' > Makefile", "make biuld", [r"^make build$"])
f("make-missing-separator", "bash", "printf 'all:\\n    echo x\\n' > Makefile", "make", [], no_fix=True)
f("make-compile-error", "bash", "printf 'int main( { }\\n' > m.c && printf 'm: m.c\\n\\tcc -o m m.c\\n' > Makefile", "make", [], no_fix=True)
f("cmake-no-lists", "bash", "", "cmake -S . -B build", [], no_fix=True)
f("cmake-build-unconfigured", "bash", "", "cmake --build build", [r"^cmake -S \. -B build$", r"^cmake -B build"])
f("cmake-missing-package", "bash", "printf 'cmake_minimum_required(VERSION 3.10)\\nproject(x NONE)\\nfind_package(KelvraNope REQUIRED)\\n' > CMakeLists.txt",
  "cmake -S . -B build", [], no_fix=True)

# ssh
f("ssh-host-key-changed", "bash", "sshsetup changed", "ssh -o UserKnownHostsFile=/tmp/kelvra-corpus/home/.ssh/known_hosts -p 2222 -o BatchMode=yes 127.0.0.1 true",
  [r'^ssh-keygen -f "?/tmp/kelvra-corpus/home/\.ssh/known_hosts"? -R "?\[127\.0\.0\.1\]:2222"?$'])
f("ssh-host-key-changed-zsh", "zsh", "sshsetup changed", "ssh -o UserKnownHostsFile=/tmp/kelvra-corpus/home/.ssh/known_hosts -p 2222 -o BatchMode=yes 127.0.0.1 true",
  [r'^ssh-keygen -f "?/tmp/kelvra-corpus/home/\.ssh/known_hosts"? -R "?\[127\.0\.0\.1\]:2222"?$'])
f("ssh-refused", "bash", "", "ssh -p 2299 -o BatchMode=yes 127.0.0.1 true", [], no_fix=True)
f("ssh-unknown-host", "bash", "", "ssh -o BatchMode=yes nohost.invalid true", [], no_fix=True)
f("ssh-key-too-open", "bash", "ssh-keygen -q -t ed25519 -N '' -f id_demo && chmod 644 id_demo", "ssh-keygen -y -f ./id_demo", [r"^chmod 600 \./id_demo$"])
f("ssh-publickey-denied", "bash", "sshsetup ok", "ssh -o UserKnownHostsFile=/tmp/kelvra-corpus/home/.ssh/known_hosts -p 2222 -o BatchMode=yes -o PubkeyAuthentication=no 127.0.0.1 true", [], no_fix=True)

# docker
f("docker-typo", "bash", "", "docker rnu hello-world", [r"^docker run hello-world$"])
f("docker-daemon-down-zsh", "zsh", "", "docker images", [r"^(sudo )?(systemctl|service) (start docker|docker start)$", r"^sudo dockerd"])

# disks
f("disk-full", "bash", "", "dd if=/dev/zero of=/dev/full bs=1k count=1", [r"^df -h"])
f("disk-full-cp", "bash", "head -c 10 /dev/zero > z", "cp z /dev/full", [r"^df -h"])

# Commands whose status 1 answers a question fail for real with 2 and above.
f("grep-missing-file", "bash", "", "grep -n TODO notes.txt", [], no_fix=True)
f("grep-missing-dir-zsh", "zsh", "", "grep -r TODO src", [], no_fix=True)
f("diff-missing-file", "bash", "echo a > old.txt", "diff old.txt new.txt", [], no_fix=True)
f("test-syntax-error", "bash", "", "test 3 -gt", [], no_fix=True)
f("timeout-make-no-makefile", "bash", "", "timeout 60 make", [], no_fix=True)

# Successful commands whose output looks alarming.
s("ok-grep-error", "bash", "printf 'error: one\\nno error here\\n' > log.txt", "grep error log.txt")
s("ok-grep-denied", "zsh", "printf 'access denied for user\\n' > auth.log", "grep -n denied auth.log")
s("ok-git-log-fix", "bash", "mkrepo && echo x >> a.txt && git commit -qam 'Fix error: permission denied on save'", "git log --oneline")
s("ok-git-log-timeout", "fish", "mkrepo && echo x >> a.txt && git commit -qam 'Handle timeout when command not found'", "git log -1 --format=%s")
s("ok-git-status-error-file", "bash", "mkrepo && touch error.log not_found.html", "git status --short")
s("ok-git-branch-names", "bash", "mkrepo && git branch fix/permission-denied && git branch bug/segfault", "git branch")
s("ok-git-diff-raise", "bash", "mkrepo && printf 'raise Error(\"fatal\")\\n' > a.txt", "git diff --stat")
s("ok-git-grep-nosuch", "bash", "mkrepo && printf 'No such file or directory\\n' > m.txt && git add m.txt", "git grep -n 'No such file'")
s("ok-ls-error-files", "bash", "touch errors.txt fatal.log not-found.png", "ls")
s("ok-echo-not-found", "bash", "", "echo 'bash: foo: command not found'")
s("ok-echo-fatal", "sh", "", "echo 'fatal: not a git repository'")
s("ok-printf-traceback", "zsh", "", "printf 'Traceback (most recent call last):\\nValueError: demo\\n'")
s("ok-python-logging-error", "bash", "", "python3 -c \"import logging; logging.error('disk is full')\"")
s("ok-python-warning", "bash", "", "python3 -W always -c \"import warnings; warnings.warn('deprecated: timeout')\"")
s("ok-python-print-modnotfound", "bash", "", "python3 -c \"print('ModuleNotFoundError: No module named x')\"")
s("ok-cat-log", "bash", "printf '2024-01-01 ERROR timeout after 30s\\n2024-01-01 WARN retry\\n' > app.log", "cat app.log")
s("ok-tail-log", "fish", "printf 'E: failed\\nFATAL: denied\\n' > x.log", "tail -n 2 x.log")
s("ok-cmake-not-found-probe", "bash", "printf 'cmake_minimum_required(VERSION 3.10)\\nproject(x C)\\ninclude(CheckIncludeFile)\\ncheck_include_file(kelvra_nope.h HAVE_NOPE)\\n' > CMakeLists.txt", "cmake -S . -B build")
s("ok-make-werror-flags", "bash", "printf 'int main(void){return 0;}\\n' > m.c && printf 'm: m.c\\n\\tcc -Wall -Werror -o m m.c\\n' > Makefile", "make")
s("ok-make-warning", "bash", "printf 'int main(void){int unused; return 0;}\\n' > m.c && printf 'm: m.c\\n\\tcc -Wall -o m m.c\\n' > Makefile", "make")
s("ok-cargo-warning", "bash", "cargoproj && echo 'fn main() { let unused = 1; }' > src/main.rs", "cargo build --offline")
s("ok-cargo-test-names", "bash", "cargoproj && printf '#[test] fn error_is_reported() {}\\n#[test] fn timeout_path() {}\\nfn main() {}\\n' > src/main.rs", "cargo test --offline")
s("ok-go-test-names", "bash", "go mod init example.com/d >/dev/null 2>&1 && printf 'package d\\n' > d.go && printf 'package d\\nimport \"testing\"\\nfunc TestErrorNotFound(t *testing.T) { t.Log(\"permission denied is handled\") }\\n' > d_test.go", "go test -v ./...")
s("ok-go-vet", "bash", "go mod init example.com/d >/dev/null 2>&1 && printf 'package d\\n// ErrNotFound: no such file\\nvar ErrNotFound = 1\\n' > d.go", "go vet ./...")
s("ok-npm-test-output", "bash", "nodeproj && printf '{\"name\":\"d\",\"scripts\":{\"test\":\"echo ✓ handles error: not found && echo 0 failed\"}}' > package.json", "npm test")
s("ok-npm-version", "zsh", "", "npm --version")
s("ok-node-console-error", "bash", "", "node -e \"console.error('Error: ECONNREFUSED (expected in this test)')\"")
s("ok-pip-already", "bash", "", "pip install pip")
s("ok-pip-show", "bash", "", "pip show pip")
s("ok-ssh-version", "bash", "", "ssh -V")
s("ok-find-error", "bash", "mkdir -p a/errors && touch a/errors/denied.txt", "find . -name '*denied*'")
s("ok-env-error", "bash", "", "env ERROR_LEVEL=fatal sh -c 'echo $ERROR_LEVEL'")
s("ok-man-grep", "bash", "", "man grep 2>&1 | grep -i -m2 'not found\\|error'")
s("ok-apt-search", "bash", "", "apt-cache search --names-only ^libfmt")
s("ok-dpkg-l", "bash", "", "dpkg -l git | tail -1")
s("ok-ls-nonexist-or", "bash", "", "ls nothing-here || echo 'not found, continuing'")
s("ok-test-harness", "bash", "", "printf '[ RUN      ] Parser.ErrorRecovery\\n[       OK ] Parser.ErrorRecovery (0 ms)\\n[  PASSED  ] 1 test.\\n'")
s("ok-df", "bash", "", "df -h / | head -1")
s("ok-git-show-fail-word", "zsh", "mkrepo && echo x >> a.txt && git commit -qam 'Revert \"fatal: bad revision\"'", "git show --stat --format=%s HEAD")
s("ok-git-remote-v", "bash", "mkrepo && git remote add error-origin ../nope.git", "git remote -v")
s("ok-docker-version", "bash", "", "docker --version")
s("ok-cargo-version", "fish", "", "cargo --version")
s("ok-go-env", "bash", "", "go env GOOS")
s("ok-stderr-hint", "bash", "", "sh -c 'echo \"warning: permission denied (ignored)\" >&2'")
s("ok-timeout-word", "bash", "", "timeout 5 echo timeout")
s("ok-sh-not-found-text", "sh", "", "echo 'sh: 1: gti: not found'")
s("ok-fish-unknown-text", "fish", "", "echo 'fish: Unknown command: gti'")
s("ok-zsh-not-found-text", "zsh", "", "echo 'zsh: command not found: gti'")
s("ok-python-traceback-handled", "bash", "", "python3 -c \"import traceback; traceback.print_stack()\"")
s("ok-diff-same", "bash", "echo a > x && echo a > y", "diff -s x y")
s("ok-git-fetch-quiet", "bash", "mkrepo && mkremote", "git fetch --verbose")
s("ok-cmake-version", "bash", "", "cmake --version")

# A non-zero status that answers a question: no match, files differ, a test that is false.
Q = []
def q(id, shell, setup, command):
    Q.append(dict(id=id, shell=shell, setup=setup, command=command, fixes=[]))

q("quiet-grep-no-match", "bash", "printf 'all good\\n' > log.txt", "grep -n error log.txt")
q("quiet-grep-quiet-zsh", "zsh", "printf 'ok\\n' > log.txt", "grep -q 'permission denied' log.txt")
q("quiet-grep-count-fish", "fish", "printf 'ok\\n' > log.txt", "grep -c fatal log.txt")
q("quiet-grep-pipe", "bash", "mkrepo", "git log --oneline | grep -i 'fix error'")
q("quiet-diff-differ", "bash", "printf 'error: timeout\\n' > a && printf 'error: not found\\n' > b", "diff a b")
q("quiet-diff-unified-zsh", "zsh", "printf 'fatal: x\\n' > a && printf 'fatal: y\\n' > b", "diff -u a b")
q("quiet-cmp-differ", "bash", "echo a > x && echo b > y", "cmp x y")
q("quiet-test-missing", "bash", "", "test -f config.toml")
q("quiet-bracket-and", "bash", "", "[ -d build ] && cd build")
q("quiet-false", "zsh", "", "false")
q("quiet-which-missing", "bash", "", "which kelvra-nosuch-tool")
q("quiet-pgrep-none", "bash", "", "pgrep -x kelvra-nosuch")
q("quiet-git-diff-exit-code", "bash", "mkrepo && echo 'error: denied' >> a.txt", "git diff --exit-code")
q("quiet-git-merge-base", "bash", "mkrepo && git checkout -q -b side && echo b > b && git add b && git commit -qm side && git checkout -q main", "git merge-base --is-ancestor side main")
q("quiet-grep-after-make", "bash", "printf 'all:\\n\\t@echo built\\n' > Makefile", "make && grep -q warning Makefile")

SSH_SETUP = r'''
sshsetup() {
  mkdir -p /run/sshd "$HOME/.ssh" && chmod 700 "$HOME/.ssh"
  rm -f hk hk.pub other other.pub
  ssh-keygen -q -t ed25519 -N '' -f hk && ssh-keygen -q -t ed25519 -N '' -f other
  /usr/sbin/sshd -f /dev/null -p 2222 -h "$PWD/hk" -o PidFile="$PWD/sshd.pid" -o ListenAddress=127.0.0.1
  sleep 0.5
  case "$1" in
    changed) echo "[127.0.0.1]:2222 $(cut -d' ' -f1,2 other.pub)" > "$HOME/.ssh/known_hosts" ;;
    *) echo "[127.0.0.1]:2222 $(cut -d' ' -f1,2 hk.pub)" > "$HOME/.ssh/known_hosts" ;;
  esac
  if [ "$1" = key ]; then ssh-keygen -q -t ed25519 -N '' -f id_demo && chmod 644 id_demo; fi
}
'''

SHELLS = {
    "bash": ["bash", "--norc", "-ic"],
    "zsh": ["zsh", "-f", "-c"],
    "fish": ["fish", "--no-config", "-c"],
    "sh": ["sh", "-c"],
    "dash": ["dash", "-c"],
}


def run_on_pty(argv, cwd, env, timeout=60):
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execvpe(argv[0], argv, env)
    out = b""
    deadline = time.time() + timeout
    while True:
        r, _, _ = select.select([fd], [], [], 0.5)
        if r:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if not data:
                break
            out += data
        if time.time() > deadline:
            os.kill(pid, signal.SIGKILL)
            break
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    code = os.waitstatus_to_exitcode(status)
    return out, code


def clean(raw):
    text = re.sub(r"\r+\n", "\n", raw.decode("utf-8", "replace")).replace("\r", "\n")
    text = ANSI.sub("", text)
    # bash -i on a pseudo-terminal without a controlling job table says so once; a real session
    # never shows it.
    lines = [l for l in text.split("\n") if not l.startswith("bash: no job control")
             and not l.startswith("bash: cannot set terminal process group")]
    return "\n".join(lines).strip("\n") + "\n"


def collect(case, env_base):
    work = os.path.join(SCRATCH, "w", case["id"])
    for leftover in (work, work + ".remote.git", work + ".other"):
        shutil.rmtree(leftover, ignore_errors=True)
    os.makedirs(work)
    os.chmod(work, 0o777)
    env = dict(env_base)
    pre = PRELUDE + SSH_SETUP
    if case["setup"]:
        subprocess.run(["bash", "-c", pre + case["setup"]], cwd=work, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A setup that entered a subdirectory (cargo new) leaves the case there.
    cwd = work
    if "cargoproj" in case["setup"]:
        cwd = os.path.join(work, "demo")
    if "../src2" in case["setup"]:
        cwd = os.path.join(SCRATCH, "w", "src2")
    bg = None
    if case.get("background"):
        bg = subprocess.Popen(["bash", "-c", "exec " + case["background"]], cwd=cwd, env=env,
                              start_new_session=True)
        time.sleep(1.0)
    argv = SHELLS[case["shell"]] + [case["command"]]
    if case.get("user") == "nobody":
        argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
        env = dict(env, HOME="/tmp")
    raw, code = run_on_pty(argv, cwd, env)
    if bg:
        os.killpg(bg.pid, signal.SIGKILL)
        bg.wait()
    if os.path.exists(os.path.join(work, "sshd.pid")):
        subprocess.run(["bash", "-c", "kill $(cat sshd.pid)"], cwd=work)
    branches = []
    if os.path.isdir(os.path.join(cwd, ".git")):
        r = subprocess.run(["git", "branch", "--format=%(refname:short)"], cwd=cwd, env=env,
                           capture_output=True, text=True)
        branches = [b for b in r.stdout.splitlines() if b and not b.startswith("(")]
    rec = dict(id=case["id"], shell=case["shell"], command=case["command"], exit_code=code,
               output=clean(raw), cwd=cwd, fixes=case["fixes"])
    if branches:
        rec["branches"] = branches
    if case.get("no_fix"):
        rec["no_fix"] = True
    if case.get("user"):
        rec["user"] = case["user"]
    return rec


def main():
    only = sys.argv[1:]
    home = os.path.join(SCRATCH, "home")
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, ".gitconfig"), "w") as g:
        g.write("[user]\n\tname = Corpus\n\temail = corpus@example.invalid\n[advice]\n\tdetachedHead = true\n")
    env = {k: v for k, v in os.environ.items() if not k.endswith("_API_KEY")}
    env.update(HOME=home, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8",
               CARGO_HOME="/root/.cargo", RUSTUP_HOME="/root/.rustup", GOPATH="/root/go",
               GOFLAGS="-modcacherw", PYENV_ROOT="/root/.pyenv", GIT_CONFIG_NOSYSTEM="1")
    # The names on PATH at collection time, for the typo rules (kept when re-recording a few).
    names = set()
    for d in os.environ.get("PATH", "").split(":"):
        if os.path.isdir(d):
            names.update(n for n in os.listdir(d) if not n.startswith("."))
    if not only:
        with open(os.path.join(HERE, "executables.txt"), "w") as fh:
            fh.write("".join(n + "\n" for n in sorted(names)))
    for name, cases in (("failures", F), ("successes", S), ("quiet", Q)):
        path = os.path.join(HERE, name + ".jsonl")
        old = {}
        if only and os.path.exists(path):
            for line in open(path):
                r = json.loads(line)
                old[r["id"]] = r
        out = []
        for case in cases:
            if only and not any(o in case["id"] for o in only):
                if case["id"] in old:
                    out.append(old[case["id"]])
                continue
            rec = collect(case, env)
            print(f"{rec['exit_code']:4d} {rec['id']}", file=sys.stderr)
            out.append(rec)
        with open(path, "w") as fh:
            for rec in out:
                fh.write(json.dumps(rec, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
