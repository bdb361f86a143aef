# The pass/fail count of the shell test scripts, sourced by them (POSIX sh and bash).
# A check is one call, check_pass NAME or check_fail NAME [PROBLEM...], or a run of
# calls: check_begin NAME, any number of check_problem TEXT, then check_end [NAME].
# A failed check shows as "FAIL NAME" and its problems, indented; with
# check_show_passes=yes a passed one shows as "ok: NAME". check_summary prints
# "N passed, M failed" and fails unless every check passed and there was one.

passed=0
failed=0
check_show_passes=${check_show_passes:-no}
check_name=
check_problems=
check_bad=no

check_pass() {
    passed=$((passed + 1))
    if [ "$check_show_passes" = yes ]; then echo "ok: $*"; fi
}

check_fail() {  # check_fail NAME [PROBLEM...]; a problem may span lines
    local problem
    failed=$((failed + 1))
    echo "FAIL $1"
    shift
    for problem in "$@"; do printf '%s\n' "$problem" | sed 's/^/    /'; done
}

check_begin() {
    check_name=$*
    check_problems=
    check_bad=no
}

check_problem() {
    if [ "$check_bad" = yes ]; then
        check_problems="$check_problems
$*"
    else
        check_problems=$*
    fi
    check_bad=yes
}

check_end() {
    if [ $# -gt 0 ]; then check_name=$*; fi
    if [ "$check_bad" = yes ]; then
        check_fail "$check_name" "$check_problems"
    else
        check_pass "$check_name"
    fi
    check_problems=
    check_bad=no
}

check_summary() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ] && [ "$passed" -gt 0 ]
}
