// The file a render writes, put in place the way users expect of the path they named.
//
// A regular file (new, or replacing one) is written as a temporary file in the target's own
// folder, synced and renamed over the target only when complete, so that nothing is left
// half-written and a failure keeps the earlier file; the new file keeps the earlier one's
// permission bits (a new one gets those of an ordinary new file). A symbolic link is
// followed and its target replaced, so the link stays. What cannot be replaced is written in
// place: a named pipe, a character device (/dev/null, /dev/full) and a file whose folder may
// not be written to. Every failing call is reported with the system's reason.
//
// Self-contained: the sound file writers use it and nothing else in the tree needs to.
#pragma once

#include <memory>
#include <string>

namespace zirpel {

class OutputFile {
public:
    // Opens the output for `path`. Returns null with the system's reason in *error (a folder
    // gives "Is a directory").
    static std::unique_ptr<OutputFile> open(const std::string& path, std::string* error);

    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The descriptor to write to (and, where seekable, to seek and read back).
    int descriptor() const { return fd_; }
    // False for a pipe or a device: the bytes go out in order, nothing can be patched later.
    bool seekable() const { return seekable_; }

    // Completes the file: a temporary file is synced, given its permissions and renamed over
    // the target; a file written in place is synced where it can be and closed. Returns
    // false with the reason in *error, having removed a temporary file.
    bool commit(std::string* error);
    // Gives up: a temporary file is removed (the earlier file stays as it was); a file
    // written in place is closed, since what went out cannot be taken back.
    void discard();

private:
    OutputFile() = default;

    int fd_ = -1;               // open until commit or discard
    bool seekable_ = true;
    bool regular_ = true;       // a file (not a pipe or device): it can be synced
    std::string target_;        // the file to end up with (symbolic links resolved)
    std::string temporary_;     // the file being written; empty when writing in place
    int mode_ = 0;              // permission bits for a temporary file
};

}  // namespace zirpel
