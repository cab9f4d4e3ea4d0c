// Sends what native code prints while a chain runs into a file, so that the
// runner can hand it to the caller with the chain's name. JAGS's maths
// library prints its warnings with printf (descriptor 1) and other native
// code uses standard error (descriptor 2); neither passes through R, so R can
// neither catch nor attribute them. Both descriptors are diverted together.
//
// The descriptors that are put back stay in this file: R only says start or
// stop, so no call from R can close or overwrite a descriptor of its own
// choosing. Starting while diverted and stopping while not are no-ops that
// answer FALSE, so that a caller can nest or repeat them safely.

#include "r_api/routines.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

#ifndef _WIN32

constexpr int target_count = 2;
int const targets[target_count] = {1, 2};

struct Diversion {
    bool active = false;
    // A copy of each target as it was, or -1 when it was closed (and is
    // closed again when the diversion ends).
    int saved[target_count] = {-1, -1};
};

Diversion diversion;

// Whatever stdio still holds goes where it was written to. All streams are
// flushed rather than naming the standard ones, which a package's code is
// not to write to; iostreams synchronised with stdio hold nothing of their
// own.
void flush_streams() { std::fflush(nullptr); }

// Puts back the targets whose copies were taken; also used to undo a start
// that failed half way.
void put_back(int const *saved, int count) {
    for (int i = 0; i < count; ++i) {
        if (saved[i] >= 0) {
            while (dup2(saved[i], targets[i]) < 0 && errno == EINTR) {
            }
            close(saved[i]);
        } else {
            close(targets[i]);
        }
    }
}

// A copy at 3 or above, so that it can never be mistaken for a target; -1
// when `fd` is closed, -2 on any other failure.
int copy_above_targets(int fd) {
    int const copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) return copy;
    return errno == EBADF ? -1 : -2;
}

SEXP start_diversion(char const *path) {
    if (diversion.active) return Rf_ScalarLogical(FALSE);
    int saved[target_count] = {-1, -1};
    for (int i = 0; i < target_count; ++i) {
        saved[i] = copy_above_targets(targets[i]);
        if (saved[i] == -2) {
            int const error = errno;
            for (int j = 0; j < i; ++j) {
                if (saved[j] >= 0) close(saved[j]);
            }
            Rf_error("the printed output cannot be diverted: %s.", std::strerror(error));
        }
    }
    int opened = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int error = errno;
    // With a target closed, open() may have reused it.
    if (opened >= 0 && opened < 3) {
        int const moved = fcntl(opened, F_DUPFD_CLOEXEC, 3);
        error = errno;
        close(opened);
        opened = moved;
    }
    if (opened < 0) {
        for (int i = 0; i < target_count; ++i) {
            if (saved[i] >= 0) close(saved[i]);
        }
        Rf_error("cannot open '%s' for the printed output: %s.", path, std::strerror(error));
    }
    flush_streams();
    for (int i = 0; i < target_count; ++i) {
        int result;
        while ((result = dup2(opened, targets[i])) < 0 && errno == EINTR) {
        }
        if (result < 0) {
            error = errno;
            put_back(saved, i);
            for (int j = i; j < target_count; ++j) {
                if (saved[j] >= 0) close(saved[j]);
            }
            close(opened);
            Rf_error("the printed output cannot be diverted: %s.", std::strerror(error));
        }
    }
    close(opened);
    for (int i = 0; i < target_count; ++i) diversion.saved[i] = saved[i];
    diversion.active = true;
    return Rf_ScalarLogical(TRUE);
}

SEXP stop_diversion() {
    if (!diversion.active) return Rf_ScalarLogical(FALSE);
    flush_streams();
    put_back(diversion.saved, target_count);
    for (int i = 0; i < target_count; ++i) diversion.saved[i] = -1;
    diversion.active = false;
    return Rf_ScalarLogical(TRUE);
}

#endif

}  // namespace

// start = TRUE diverts descriptors 1 and 2 into the file `path` (created or
// emptied); start = FALSE puts them back. TRUE when the state changed.
// Without POSIX descriptors nothing is diverted and the answer is FALSE.
extern "C" SEXP Quenmark_divert_output(SEXP start, SEXP path) {
    if (TYPEOF(start) != LGLSXP || XLENGTH(start) != 1 || LOGICAL(start)[0] == NA_LOGICAL) {
        Rf_error("'start' must be TRUE or FALSE.");
    }
    if (TYPEOF(path) != STRSXP || XLENGTH(path) != 1 || STRING_ELT(path, 0) == NA_STRING ||
        CHAR(STRING_ELT(path, 0))[0] == '\0') {
        Rf_error("'path' must be one file name.");
    }
#ifdef _WIN32
    return Rf_ScalarLogical(FALSE);
#else
    if (LOGICAL(start)[0]) {
        return start_diversion(R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0))));
    }
    return stop_diversion();
#endif
}
