// The file of the update history: one JSON record per line, oldest first.
#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace History {

// The directory of the history: $XDG_STATE_HOME/vela-os-update when XDG_STATE_HOME names an
// absolute path, else ~/.local/state/vela-os-update (the home from $HOME, else the password
// database). Empty when neither can be found.
std::string DefaultHistoryDirectory();

// Records are stored whole: a record written again replaces the line with its "id". Past the
// size limit the oldest records are dropped. Writers and readers in several processes take a
// lock on a file beside it (exclusive to write, shared to read); a write goes to a new file that
// then replaces the old one, so that a crash leaves either file whole. Thread: any, one object
// per thread. Errors: false with a reason naming the file and the system's text; the history
// never stops an update.
class CHistoryFile {
public:
    // About 1 MiB: some thousands of updates.
    static constexpr std::size_t kSizeLimit = 1024 * 1024;

    explicit CHistoryFile(std::string directory, std::size_t sizeLimit = kSizeLimit);

    const std::string& Directory() const { return m_directory; }
    // The history's own file.
    std::string Path() const;

    // Creates the directory (mode 0700) when missing, then writes record in place of the one
    // with its id, or after the last one.
    bool Store(const nlohmann::json& record, std::string& reason) const;
    // The last count records (all for 0), oldest first; a missing file has none. Lines that are
    // no JSON object are skipped.
    bool ReadLast(std::size_t count, std::vector<nlohmann::json>& records,
                  std::string& reason) const;

private:
    // Takes the file lock (LOCK_EX to change the lines, LOCK_SH to read them), reads the lines and
    // runs work on them while the lock is held.
    bool WithLines(int operation, const std::function<bool(std::vector<std::string>&)>& work,
                   std::string& reason) const;
    bool ReadLines(std::vector<std::string>& lines, std::string& reason) const;
    bool WriteLines(const std::vector<std::string>& lines, std::string& reason) const;
    void DropOldest(std::vector<std::string>& lines) const;

    std::string m_directory;
    std::size_t m_sizeLimit;
};

} // namespace History
