#include "adapters/log_error_reporter.hpp"

#include <spdlog/logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <filesystem>

#include "adapters/posix_file.hpp"
#include "adapters/quoted_text.hpp"
#include "host/error.hpp"

namespace mirovandel {
namespace {

constexpr const char* kSource = "ErrorReporter";

}  // namespace

LogErrorReporter::LogErrorReporter(std::string logDir, std::string fileName, std::size_t maxSize,
                                   std::size_t maxFiles)
    : dir_(std::move(logDir)), maxSize_(maxSize), maxFiles_(maxFiles) {
    path_ = (std::filesystem::path(dir_) / fileName).string();
    open();
}

LogErrorReporter::~LogErrorReporter() {
    try {
        CloseMe();
    } catch (...) {
        // A destructor must not throw; the lines written are already flushed.
    }
}

void LogErrorReporter::open() {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec)
        throw VbError(kServiceError,
                      "Cannot create the log directory '" + dir_ + "': " + ec.message(), kSource);
    // Opening a FIFO to append waits for a reader, for ever. Only a file
    // there of another type is refused; whatever keeps this look from
    // opening it (no read permission) is left to the open for writing.
    if (const posix::OpenedFile there = posix::openRegularFile(path_);
        !there.ok() && there.error == 0)
        throw VbError(kServiceError, "Cannot open the log file '" + path_ + "': " + there.why(),
                      kSource);
    try {
        auto sink =
            std::make_shared<spdlog::sinks::rotating_file_sink_st>(path_, maxSize_, maxFiles_);
        // Built directly, not through spdlog's registry: no process-wide state.
        logger_ = std::make_shared<spdlog::logger>("errors", std::move(sink));
    } catch (const std::exception& e) {
        throw VbError(kServiceError, "Cannot open the log file '" + path_ + "': " + e.what(),
                      kSource);
    }
    logger_->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
    logger_->set_level(spdlog::level::info);
    logger_->flush_on(spdlog::level::info);
    // spdlog swallows sink failures; keep the message to raise it ourselves.
    logger_->set_error_handler([this](const std::string& message) { writeError_ = message; });
}

void LogErrorReporter::ErrMessage(double number, const std::string& description,
                                  const std::string& source, const std::string& procedure,
                                  bool firstCall) {
    if (!logger_) open();
    writeError_.clear();
    logger_->info("number={} description={} source={} procedure={} first={}", formatNumber(number),
                  quoteLogText(description), quoteLogText(source), quoteLogText(procedure),
                  firstCall ? "True" : "False");
    if (!writeError_.empty())
        throw VbError(kServiceError, "Cannot write to the log file '" + path_ + "': " + writeError_,
                      kSource);
}

void LogErrorReporter::CloseMe() {
    if (!logger_) return;
    writeError_.clear();
    logger_->flush();
    logger_.reset();  // the only owner of the sink: this closes the file
    if (!writeError_.empty())
        throw VbError(kServiceError, "Cannot flush the log file '" + path_ + "': " + writeError_,
                      kSource);
}

}  // namespace mirovandel
