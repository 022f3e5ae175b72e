#include "diagnostics.h"

#include <cstdio>
#include <mutex>

namespace korvane::platform {
namespace {
std::mutex g_sinkMutex;
DiagnosticSink g_sink;
}  // namespace

void setDiagnosticSink(DiagnosticSink sink)
{
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

void diagnostic(const std::string &line)
{
    DiagnosticSink sink;
    {
        std::lock_guard lock(g_sinkMutex);
        sink = g_sink;
    }
    if (sink)
        sink(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace korvane::platform
