# The one benchmark table of bench/run.sh. Benchmark programs add rows through PairedTiming.h;
# shell benchmarks source this file and call bench_row. A row is one tab-separated line in the
# file that BENCH_TABLE names: what, subject, baseline, ratio, goal, result.

# bench_row WHAT SUBJECT BASELINE UNIT [ratio|subject LIMIT]
# SUBJECT and BASELINE are medians measured in the same run; the goal bounds their ratio or the
# subject's own figure.
bench_row() {
    [ -n "${BENCH_TABLE:-}" ] || return 0
    awk -v what="$1" -v subject="$2" -v baseline="$3" -v unit="$4" -v kind="${5:-none}" \
        -v limit="${6:-0}" 'BEGIN {
        ratio = subject / baseline
        goal = "-"; result = "-"
        if (kind == "ratio") { goal = sprintf("<= %gx", limit); result = ratio <= limit ? "met" : "missed" }
        if (kind == "subject") { goal = sprintf("<= %g %s", limit, unit); result = subject <= limit ? "met" : "missed" }
        printf "%s\t%s\t%s\t%s\t%s\t%s\n", what, figure(subject, unit), figure(baseline, unit),
            figure(ratio, "x"), goal, result
    }
    # As Figure() of PairedTiming.h: three significant digits, no exponent up to the thousands.
    function figure(value, unit) {
        if (value < 1) return sprintf("%.3g %s", value, unit)
        return sprintf("%.*f %s", value >= 100 ? 0 : value >= 10 ? 1 : 2, value, unit)
    }' >>"$BENCH_TABLE"
}

# bench_table FILE: the rows as a Markdown table, the last row of each name in the order the
# names first appeared (a benchmark program may report a row several times while it settles).
bench_table() {
    awk -F'\t' '
        !($1 in row) { order[++count] = $1 }
        { row[$1] = $0 }
        END {
            print "| what | measured | baseline | ratio | goal | result |"
            print "|---|---|---|---|---|---|"
            for (i = 1; i <= count; ++i) {
                line = row[order[i]]
                gsub("\t", " | ", line)
                print "| " line " |"
            }
        }' "$1"
}
