# verdicts.awk - a scenario runner's output as one line per scenario:
# "name<TAB>verdict | problem | problem ...", for comparing two runners.
# (Pipe the Windows runner's CR LF lines through tr -d '\r' first.)
/^(PASS|FAIL|SKIP) / { if (name != "") print name "\t" block; name = $2; block = $1; next }
/^  / && name != "" { sub(/^  /, ""); block = block " | " $0; next }
{ if (name != "") print name "\t" block; name = "" }
END { if (name != "") print name "\t" block }
