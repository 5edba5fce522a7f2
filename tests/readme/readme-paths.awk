# Lists every path README.md names in its command spans and blocks that starts in one of the source tree's folders
# or a build folder, one a line. Read by run-readme-journeys.sh, which checks that each is there.

function emit(text,    count, words, i, word) {
    gsub(/[ \t\n]+/, " ", text)
    count = split(text, words, " ")
    for (i = 1; i <= count; ++i) {
        word = words[i]
        sub(/^[^a-z]*/, "", word)
        sub(/^[A-Z_]*=/, "", word)
        sub(/[),.:;]*$/, "", word)
        if (word ~ /^(src|tools|tests|scripts|resources|cmake|build[a-z-]*)\/[A-Za-z0-9_.\/-]*$/)
            print word
    }
}

BEGIN { RS = "" }

/^    / { emit($0); next }

{
    rest = $0
    while ((start = index(rest, "`")) > 0) {
        rest = substr(rest, start + 1)
        end = index(rest, "`")
        if (end == 0)
            break
        emit(substr(rest, 1, end - 1))
        rest = substr(rest, end + 1)
    }
}
