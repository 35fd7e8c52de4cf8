// What every writer into a files/output_file.h output does alike: it owns the output until
// the end, puts it in place at finish, and on any failure keeps the cause and gives
// everything up, so that no half-written file stays. The writers in files/ build on it.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "files/output_file.h"
#include "files/sound_file.h"

namespace zirpel {

class FileWriter : public PcmWriter {
protected:
    explicit FileWriter(std::unique_ptr<OutputFile> output) : output_(std::move(output)) {}

    // Puts the written file in place. False when that fails, the cause kept and the
    // temporary file removed.
    bool commitOutput() {
        std::string cause;
        const bool committed = output_->commit(&cause);
        output_.reset();
        return committed || fail(cause);
    }

    // Removes what was written (an earlier file at the target stays).
    void discardOutput() {
        if (output_) output_->discard();
        output_.reset();
    }

    // Keeps `cause`, gives up (abandon) and returns false, for `return fail(...)`.
    bool fail(const std::string& cause) {
        error_ = cause;
        abandon();
        return false;
    }

    std::unique_ptr<OutputFile> output_;  // the file being written; null once done or given up
};

}  // namespace zirpel
