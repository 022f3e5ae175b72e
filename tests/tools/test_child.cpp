// A child for the runner tests: each mode shows one behaviour of a child
// process the runners must cope with.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char **environ;

namespace {
constexpr unsigned kForeverSeconds = 3600;

void writeAll(int fd, const std::string &s)
{
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::write(fd, s.data() + done, s.size() - done);
        if (n <= 0)
            return;
        done += std::size_t(n);
    }
}

std::string unhex(const char *hex)
{
    std::string out;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(char(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}
std::string readFile(const std::string &path, bool *found = nullptr)
{
    std::string out;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            out.append(buf, n);
        std::fclose(f);
        if (found)
            *found = true;
    } else if (found) {
        *found = false;
    }
    return out;
}

// A scripted korvane-ltocheck: PATH.calls gets each argument list; the answer
// to "readitdvpd N" is PATH.vpd, to "readattr N 0xIIII" PATH.0xIIII (else the
// tool's not-present line); PATH.hang makes it hang after its first line.
int scriptedLtocheck(int argc, char **argv)
{
    const std::string self = argv[0];
    std::string call;
    for (int i = 1; i < argc; ++i)
        call += std::string(i > 1 ? " " : "") + argv[i];
    if (FILE *f = std::fopen((self + ".calls").c_str(), "a")) {
        std::fprintf(f, "%s\n", call.c_str());
        std::fclose(f);
    }
    bool hang = false;
    readFile(self + ".hang", &hang);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "readitdvpd") {
        const std::string out = readFile(self + ".vpd");
        const std::size_t cut = hang ? out.find('\n') + 1 : out.size();
        writeAll(1, out.substr(0, cut));
        if (hang) {
            ::signal(SIGTERM, SIG_IGN);
            ::sleep(kForeverSeconds);
        }
        return 0;
    }
    if (command == "readattr" && argc > 3) {
        writeAll(1, std::string("Reading MAM Attribute ") + argv[3] + "...\n");
        if (hang)
            ::sleep(kForeverSeconds);
        bool found = false;
        const std::string out = readFile(self + "." + argv[3], &found);
        if (!found) {
            writeAll(1, std::string("Attribute ") + argv[3]
                            + " not present on this medium (SK=0x05 ASC=0x24 ASCQ=0x00)\n");
            return 1;
        }
        writeAll(1, out);
        return 0;
    }
    writeAll(2, "Unknown command\n");
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    // Installed under another name it plays an ltfs answering --version.
    const std::string name = std::strrchr(argv[0], '/') ? std::strrchr(argv[0], '/') + 1 : argv[0];
    if (name == "ltfs-hangs")
        ::sleep(kForeverSeconds);
    if (name == "ltfs-banner") {
        writeAll(2, "LTFS14000I LTFS starting, LTFS version 2.4.5.1 (Prelim), log level 2\n");
        return 0;
    }
    if (name == "ltfs-blank") {
        writeAll(1, "  \n");
        return 0;
    }
    if (name == "ltfs-wordy") {
        writeAll(1, "Korvane LTFS build without any version number in it at all\n");
        return 0;
    }
    if (name == "korvane-ltocheck")
        return scriptedLtocheck(argc, argv);
    if (name == "mount") {  // a scripted mount listing: the file PATH.listing
        writeAll(1, readFile(std::string(argv[0]) + ".listing"));
        return 0;
    }
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "print" && argc > 3) {  // print HEX-stdout EXIT [HEX-stderr]
        writeAll(1, unhex(argv[2]));
        if (argc > 4)
            writeAll(2, unhex(argv[4]));
        return std::atoi(argv[3]);
    }
    if (mode == "sleep") {
        ::sleep(kForeverSeconds);
        return 0;
    }
    if (mode == "ignore-term") {
        ::signal(SIGTERM, SIG_IGN);
        writeAll(1, "ignoring\n");
        for (;;)
            ::pause();
    }
    if (mode == "grandchild") {  // a grandchild keeps standard output open
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::sleep(kForeverSeconds);
            return 0;
        }
        writeAll(1, "parent done\n");
        writeAll(2, std::to_string(pid) + "\n");
        return 0;
    }
    if (mode == "grandchild-timeout") {  // the child hangs, its grandchild ignores SIGTERM
        // SIGTERM waits until the grandchild runs and the group is written to
        // the file named by the second argument (when given); then it ends
        // the child, not the grandchild.
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &term, nullptr);
        if (::fork() == 0) {
            ::signal(SIGTERM, SIG_IGN);
            ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
            ::sleep(kForeverSeconds);
            return 0;
        }
        if (argc > 2) {
            const std::string temp = std::string(argv[2]) + ".tmp";
            if (FILE *f = std::fopen(temp.c_str(), "w")) {
                std::fprintf(f, "%d\n", int(::getpgrp()));
                std::fclose(f);
                std::rename(temp.c_str(), argv[2]);
            }
        }
        ::sigprocmask(SIG_UNBLOCK, &term, nullptr);
        ::sleep(kForeverSeconds);
        return 0;
    }
    if (mode == "big" && argc > 2) {
        const std::size_t n = std::strtoul(argv[2], nullptr, 10);
        std::string line(99, 'x');
        line.push_back('\n');
        std::string all;
        while (all.size() < n)
            all += line;
        all.resize(n);
        writeAll(1, all);
        return 0;
    }
    if (mode == "env") {
        for (char **e = environ; *e; ++e)
            writeAll(1, std::string(*e) + "\n");
        return 0;
    }
    if (mode == "signal" && argc > 2) {
        ::raise(std::atoi(argv[2]));
        return 0;
    }
    if (mode == "chunks") {  // one line split over two writes, then the rest
        writeAll(1, "first hal");
        ::usleep(50 * 1000);
        writeAll(1, "f\nsecond\n");
        return 0;
    }
    if (mode == "pwd") {
        char buf[4096];
        writeAll(1, std::string(::getcwd(buf, sizeof buf) ? buf : "?") + "\n");
        return 0;
    }
    std::fprintf(stderr, "unknown mode\n");
    return 64;
}
