#include "host_adapters.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base_dir_file_names.hpp"
#include "file_database_engine.hpp"
#include "file_picture_loader.hpp"
#include "host_settings.hpp"
#include "log_error_reporter.hpp"
#include "settings_variable_server.hpp"

namespace mirovandel::sim {
namespace {

std::runtime_error systemError(const std::string& what, const std::string& file) {
    return std::runtime_error("cannot " + what + " '" + file + "': " + std::strerror(errno));
}

// The variable server has no removal; this takes the same lock as its
// writers and replaces the file the same way, so no writer's update is lost
// and readers see the old or the new file whole.
void removeVariable(const std::string& path, const std::string& name) {
    const std::string lockPath = path + ".lock", tmpPath = path + ".tmp";
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0) throw systemError("create the lock file", lockPath);
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }  // closing drops the lock
    } unlock{lock};
    while (::flock(lock, LOCK_EX) != 0)
        if (errno != EINTR) throw systemError("lock", lockPath);

    std::ifstream in(path, std::ios::binary);
    if (!in) throw systemError("read", path);
    std::stringstream text;
    text << in.rdbuf();
    VariablesFile file = parseVariables(text.str(), path);
    auto it = file.index.find(name);
    if (it == file.index.end()) throw std::runtime_error("there is no variable " + name);
    file.lines.erase(file.lines.begin() + static_cast<std::ptrdiff_t>(it->second));
    const std::string out = file.text();

    const int tmp = ::open(tmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (tmp < 0) throw systemError("create", tmpPath);
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(tmp, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(tmp);
            ::unlink(tmpPath.c_str());
            throw systemError("write", tmpPath);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(tmp) != 0) {
        ::close(tmp);
        ::unlink(tmpPath.c_str());
        throw systemError("sync", tmpPath);
    }
    ::close(tmp);
    if (::rename(tmpPath.c_str(), path.c_str()) != 0) {
        ::unlink(tmpPath.c_str());
        throw systemError("replace", path);
    }
}

}  // namespace

HostAdapters makeHostAdapters(const std::string& base) {
    const HostSettings settings = loadHostSettings(base);
    HostAdapters a;
    const std::string variablesPath = settings.variablesPath();
    a.variables = std::make_shared<SettingsVariableServer>(variablesPath);
    a.removeVariable = [variablesPath](const std::string& name) {
        removeVariable(variablesPath, name);
    };
    a.createFileNameService = [base, allowed = settings.operatingAllowed] {
        return std::make_unique<BaseDirFileNameService>(base, allowed);
    };
    a.createErrorReporter = [logDir = settings.logPath()] {
        return std::make_unique<LogErrorReporter>(logDir);
    };
    a.createDatabaseEngine = [timeout = settings.dbBusyTimeoutMs] {
        return std::make_unique<FileDatabaseEngine>(timeout);
    };
    a.pictureLoader = std::make_unique<FilePictureLoader>();
    a.twipsPerPixel = settings.twipsPerPixel;
    return a;
}

}  // namespace mirovandel::sim
