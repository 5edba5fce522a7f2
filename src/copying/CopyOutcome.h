#pragma once

#include "copying/CopyDestination.h"
#include "platform/core/Error.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace vornakel {

class PhotoCopyQueue;

// What a copy did, once it is over, for the user: how many of its files were written, which files failed or
// were not taken in by the destination (with the reasons), and a folder that holds the copies.
struct CopyOutcome {
    // A file that was not copied, or not taken in: the photo's file name, where it was to go, and why, in words.
    struct Problem {
        QString fileName;
        std::optional<QString> destination;
        QString reason;

        bool operator==(const Problem& other) const = default;
    };

    // Files the copy set out to write, and those it wrote.
    int total = 0;
    int copied = 0;
    // Files that were not copied because the copy was cancelled (by the user, or by a disconnect).
    int cancelled = 0;
    // Every failed file, and every file a lost camera left uncopied, in the copy's order; then the files the
    // destination did not take in.
    std::vector<Problem> problems;
    // The nearest existing folder that holds every target of the copy; none when there is none.
    std::optional<QString> folder;

    bool hasProblems() const { return !problems.empty(); }

    // Reads what the queue kept of its files and the destination's report; call once the queue has finished.
    static CopyOutcome of(const PhotoCopyQueue& queue);
    // Why a file failed, as a sentence for the user ("The disk is full."): system error numbers, the camera's
    // and the copy's own codes each have their words, also when they come wrapped in another error; anything
    // else falls back to a general sentence.
    static QString reasonInWords(const std::optional<Error>& error);
    // "IMG_0001.JPG: The disk is full." for one problem.
    static QString problemLine(const Problem& problem);
    // The first `shown` problems as "name: reason" lines, then "and k more" for the rest.
    QStringList problemLines(int shown) const;
};

} // namespace vornakel
