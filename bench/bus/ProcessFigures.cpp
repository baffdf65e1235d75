/*
 * Gathers one snapshot from getrusage and from /proc/self, where threads and descriptors are
 * counted as directory entries. The sources are read one after another, so the figures are not
 * from a single instant.
 */
#include "bench/bus/ProcessFigures.h"

#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/resource.h>

namespace VelaBench {

namespace {

double Seconds(const timeval& time) {
    // For example, 2 s and 500000 us give 2.5.
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
}

// Entries of a /proc directory, "." and ".." and the listing's own descriptor left out.
int CountEntries(const char* path) {
    DIR* directory = opendir(path);
    if (directory == nullptr) {
        return 0;
    }
    // Opening the directory itself adds an entry to /proc/self/fd, which is recognised by its
    // number.
    const std::string own = std::to_string(dirfd(directory));
    int count = 0;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.' && entry->d_name != own) {
            ++count;
        }
    }
    closedir(directory);
    return count;
}

int64_t ResidentKb() {
    FILE* status = fopen("/proc/self/status", "r");
    if (status == nullptr) {
        return 0;
    }
    char line[256];
    long long kb = 0;
    // Reads on until the line that yields a number; without one, kb stays 0.
    while (fgets(line, sizeof line, status) != nullptr &&
           sscanf(line, "VmRSS: %lld kB", &kb) != 1) {
    }
    fclose(status);
    return kb;
}

} // namespace

SProcessFigures SampleProcess() {
    // Zeroed first, so a failed call leaves zeros to add up.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    SProcessFigures figures;
    figures.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    figures.switches = usage.ru_nvcsw + usage.ru_nivcsw;
    figures.residentKb = ResidentKb();
    figures.descriptors = CountEntries("/proc/self/fd");
    figures.threads = CountEntries("/proc/self/task");
    return figures;
}

} // namespace VelaBench
