# Lists the by-hand journeys README.md gives, one a line: the setup commands, the test camera's command and the
# app's command, separated by the unit separator (octal 037; empty where the README gives none). Read by
# run-readme-journeys.sh, so that editing the README changes what is run.
#
# A journey is either a paragraph's "By hand, …" part (the first command span that starts a tool under
# build/tools/ is the camera, the first that runs the app after it is the app), or an indented command block
# that runs the app (each app line is a journey; the block's other lines, before it, are its setup).

function squeeze(text) {
    gsub(/[ \t\n]+/, " ", text)
    sub(/^ /, "", text)
    sub(/ $/, "", text)
    return text
}

function byHand(text,    rest, start, end, span, camera, app) {
    rest = text
    camera = ""
    app = ""
    while ((start = index(rest, "`")) > 0) {
        rest = substr(rest, start + 1)
        end = index(rest, "`")
        if (end == 0)
            break
        span = squeeze(substr(rest, 1, end - 1))
        rest = substr(rest, end + 1)
        if (camera == "" && span ~ /^build\/tools\//)
            camera = span
        else if (camera != "" && app == "" && span ~ /build\/src\/app\/vornakel-transfer/)
            app = span
    }
    if (app != "")
        print "\037" camera "\037" app
}

function codeBlock(text,    count, lines, i, line, setup) {
    count = split(text, lines, "\n")
    setup = ""
    for (i = 1; i <= count; ++i) {
        line = lines[i]
        sub(/[ \t]+#.*$/, "", line)
        line = squeeze(line)
        if (line == "")
            continue
        if (line ~ /build\/src\/app\/vornakel-transfer/)
            print setup "\037\037" line
        else
            setup = setup (setup == "" ? "" : " && ") line
    }
}

BEGIN { RS = "" }

/^    / {
    block = $0
    if (block !~ /\n[^ ]/ && block ~ /build\/src\/app\/vornakel-transfer/)
        codeBlock(block)
    next
}

{
    text = $0
    while ((at = index(text, "By hand")) > 0) {
        text = substr(text, at)
        # The part ends where the paragraph's next list item starts.
        part = text
        next_item = index(substr(part, 2), "\n- ")
        if (next_item > 0)
            part = substr(part, 1, next_item)
        byHand(part)
        text = substr(text, length("By hand") + 1)
    }
}
