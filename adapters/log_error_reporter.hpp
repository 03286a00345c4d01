#pragma once
// The error reporter of our hosts: one line per report in a rotating log file
// (spdlog), written through at once so that a crash loses no report.
#include <cstddef>
#include <memory>
#include <string>

#include "host/services.hpp"

namespace spdlog {
class logger;
}

namespace mirovandel {

class LogErrorReporter : public ErrorReporter {
  public:
    static constexpr std::size_t kDefaultMaxSize = 1024 * 1024;
    static constexpr std::size_t kDefaultMaxFiles = 5;

    // Creates logDir if needed and opens "<logDir>/<fileName>"; when it is
    // full it moves to "<name>.1.log" ... keeping maxFiles old files. Throws
    // VbError(kServiceError) naming the directory or file that fails.
    explicit LogErrorReporter(std::string logDir, std::string fileName = "errors.log",
                              std::size_t maxSize = kDefaultMaxSize,
                              std::size_t maxFiles = kDefaultMaxFiles);
    ~LogErrorReporter() override;

    // One line: time, number, description, source, procedure, first-call flag.
    // Throws VbError naming the file when the line cannot be written. After
    // CloseMe the file is opened again.
    void ErrMessage(double number, const std::string& description, const std::string& source,
                    const std::string& procedure, bool firstCall) override;
    // Flushes and closes the file.
    void CloseMe() override;

    const std::string& filePath() const { return path_; }

  private:
    void open();

    std::string dir_;
    std::string path_;
    std::size_t maxSize_;
    std::size_t maxFiles_;
    std::shared_ptr<spdlog::logger> logger_;
    std::string writeError_;
};

// A text in double quotes with \, ", CR, LF and tab escaped, so that each
// report stays on one line.
std::string quoteForLog(const std::string& text);

}  // namespace mirovandel
