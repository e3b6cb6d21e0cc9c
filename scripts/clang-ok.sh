#!/usr/bin/env bash
# Answers 0 when clang can build and link a program with the test build's sanitizers.
set -u
command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1 || exit 1
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf '#include <string>\nint main(int argc, char **) { return static_cast<int>(std::string(argc, 0).size()) - 1; }\n' >"$probe/p.cc"
clang++ -std=c++20 -fsanitize=address,undefined "$probe/p.cc" -o "$probe/p" >/dev/null 2>&1 && "$probe/p" >/dev/null 2>&1
