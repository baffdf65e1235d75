/*
 * Keeps the update history as lines of JSON text and gives access to it through Store and
 * ReadLast. Both hand a piece of work to WithLines, which takes the lock, loads the lines through
 * ReadLines and runs the work before the lock goes. Store changes the list in memory, trims it
 * with DropOldest and has WriteLines put a whole new file in place. The lock sits on a file of its
 * own because flock belongs to the opened file, and the rename in WriteLines swaps the history
 * file for another one.
 */
#include "history/HistoryFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace History {

namespace {

constexpr const char* kFolderName = "vela-os-update";
constexpr const char* kFileName = "history.jsonl";
constexpr const char* kLockName = "history.lock";
constexpr const char* kNewFileName = "history.jsonl.new";

// Reads errno, so it must be called straight after the failed system call, before another call can
// change the value.
std::string SystemText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// A relative or unset HOME is passed over for the password entry of the effective user; an empty
// result means no home is known.
std::string HomeDirectory() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// mkdir -p with mode 0700 for what it creates.
bool MakeDirectories(const std::string& path, std::string& reason) {
    // Starts at 1 so that a leading slash gives no empty part. For "/a/b" the parts are "/a" at 2
    // and "/a/b" at 4, parents first, since mkdir makes one level only.
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') {
            continue;
        }
        const std::string part = path.substr(0, at);
        // EEXIST counts as success: the upper directories usually exist, and another process may
        // create the same one at this moment. What exists keeps its mode.
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = SystemText("cannot create", part);
            return false;
        }
    }
    return true;
}

// Holds a flock on the lock file for its lifetime.
class CLock {
public:
    CLock(const std::string& path, int operation) {
        // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor, which would
        // hold the lock after this object is gone. Readers too need write access here, because of
        // O_RDWR and O_CREAT.
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0) {
            m_problem = SystemText("cannot open", path);
            return;
        }
        // Waits until the other holders let go; a signal that breaks the wait only starts it
        // again.
        while (flock(m_fd, operation) != 0) {
            if (errno != EINTR) {
                m_problem = SystemText("cannot lock", path);
                return;
            }
        }
    }
    ~CLock() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    // A copy would close the same descriptor twice.
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;

    const std::string& Problem() const { return m_problem; }

private:
    int m_fd = -1;
    std::string m_problem;
};

// Parses without exceptions, so a damaged line gives an empty id, which Store never takes for a
// match.
std::string RecordId(const std::string& line) {
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object() || !record.contains("id") || !record["id"].is_string()) {
        return {};
    }
    return record["id"].get<std::string>();
}

} // namespace

std::string DefaultHistoryDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/" + kFolderName;
    }
    const std::string home = HomeDirectory();
    // An empty home stays empty here; otherwise the path would become "/.local/state" under the
    // root.
    return home.empty() ? std::string() : home + "/.local/state/" + kFolderName;
}

CHistoryFile::CHistoryFile(std::string directory, std::size_t sizeLimit)
    : m_directory(std::move(directory)), m_sizeLimit(sizeLimit) {}

std::string CHistoryFile::Path() const {
    return m_directory + "/" + kFileName;
}

// The record must be a JSON object and its id, if present, a string, since value() throws
// otherwise. A record without an id is appended.
bool CHistoryFile::Store(const nlohmann::json& record, std::string& reason) const {
    if (m_directory.empty()) {
        reason = "no history directory: neither XDG_STATE_HOME nor a home directory is known";
        return false;
    }
    if (!MakeDirectories(m_directory, reason)) {
        return false;
    }
    const std::string id = record.value("id", std::string());
    // Device texts were made UTF-8 before they came here; anything else is replaced, not refused.
    std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Reading, changing and writing happen under one exclusive lock, so two processes storing at
    // once cannot lose each other's records.
    return WithLines(
        LOCK_EX,
        [&](std::vector<std::string>& lines) {
            bool replaced = false;
            // Runs on after a match, so every line with this id is replaced; the line is therefore
            // copied here and moved only in the append below. A replaced record keeps its place in
            // the order.
            for (std::string& old : lines) {
                if (!id.empty() && RecordId(old) == id) {
                    old = line;
                    replaced = true;
                }
            }
            if (!replaced) {
                lines.push_back(std::move(line));
            }
            DropOldest(lines);
            return WriteLines(lines, reason);
        },
        reason);
}

bool CHistoryFile::ReadLast(std::size_t count, std::vector<nlohmann::json>& records,
                            std::string& reason) const {
    records.clear();
    if (m_directory.empty()) {
        return true;
    }
    struct stat status {};
    // Checked before locking, because the lock file could not be created in a missing directory
    // and a history not yet begun would look like an error.
    if (stat(m_directory.c_str(), &status) != 0) {
        return true;
    }
    return WithLines(
        LOCK_SH,
        [&](std::vector<std::string>& lines) {
            for (const std::string& line : lines) {
                nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
                if (record.is_object()) {
                    records.push_back(std::move(record));
                }
            }
            // Counted after the unreadable lines are gone, so they do not use up the count: with 5
            // records and a count of 2, the first 3 are erased.
            if (count != 0 && records.size() > count) {
                records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(count));
            }
            return true;
        },
        reason);
}

bool CHistoryFile::WithLines(int operation,
                             const std::function<bool(std::vector<std::string>&)>& work,
                             std::string& reason) const {
    // Must be a named object declared before the lines: it holds the lock until work has returned.
    const CLock lock(m_directory + "/" + kLockName, operation);
    if (!lock.Problem().empty()) {
        reason = lock.Problem();
        return false;
    }
    std::vector<std::string> lines;
    // A failed read skips work, so Store cannot overwrite a history it was unable to load.
    return ReadLines(lines, reason) && work(lines);
}

bool CHistoryFile::ReadLines(std::vector<std::string>& lines, std::string& reason) const {
    // No file yet means an empty list, which lets the first Store create it. Other access problems
    // show up when the file is opened below.
    if (access(Path().c_str(), F_OK) != 0 && errno == ENOENT) {
        return true;
    }
    std::ifstream file(Path());
    if (!file) {
        reason = SystemText("cannot read", Path());
        return false;
    }
    for (std::string line; std::getline(file, line);) {
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }
    return true;
}

// The caller must hold the exclusive lock, since all writers use the same name for the new file.
bool CHistoryFile::WriteLines(const std::vector<std::string>& lines, std::string& reason) const {
    const std::string newPath = m_directory + "/" + kNewFileName;
    {
        // Truncating discards what a crashed write may have left. The block closes the stream
        // before the rename.
        std::ofstream file(newPath, std::ios::trunc);
        for (const std::string& line : lines) {
            file << line << '\n';
        }
        // Pushes out the buffered text so that a full disk shows in the stream's state while the
        // old history is still in place.
        file.flush();
        if (!file) {
            reason = SystemText("cannot write", newPath);
            unlink(newPath.c_str());
            return false;
        }
    }
    // Both names are in one directory, so the rename stays within one file system and replaces the
    // old file in a single step.
    if (rename(newPath.c_str(), Path().c_str()) != 0) {
        reason = SystemText("cannot replace", Path());
        unlink(newPath.c_str());
        return false;
    }
    return true;
}

// The newest record always stays, whatever its size.
void CHistoryFile::DropOldest(std::vector<std::string>& lines) const {
    std::size_t total = 0;
    for (const std::string& line : lines) {
        // The extra 1 is the newline that WriteLines adds.
        total += line.size() + 1;
    }
    std::size_t drop = 0;
    // Three lines of 40 bytes count as 123; with a limit of 100 one is dropped, leaving 82. The
    // second condition keeps the last line and also stops at once on an empty list.
    while (total > m_sizeLimit && drop + 1 < lines.size()) {
        total -= lines[drop].size() + 1;
        ++drop;
    }
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(drop));
}

} // namespace History
