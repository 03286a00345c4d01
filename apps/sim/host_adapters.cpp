/*
 * Builds the real host parts for one visualisation directory: the directory's settings are read
 * once, and their paths and values are copied into the factories, which create a new object at
 * each call.
 */
#include "host_adapters.hpp"

#include "base_dir_file_names.hpp"
#include "file_database_engine.hpp"
#include "file_picture_loader.hpp"
#include "host_settings.hpp"
#include "log_error_reporter.hpp"
#include "settings_variable_server.hpp"

namespace mirovandel::sim {

HostAdapters makeHostAdapters(const std::string& base) {
    const HostSettings settings = loadHostSettings(base);
    HostAdapters a;
    const std::string variablesPath = settings.variablesPath();
    a.variables = std::make_shared<SettingsVariableServer>(variablesPath);
    // Works through a server of its own on the same file, not through a.variables, and holds the
    // path by value because settings ends with this function.
    a.removeVariable = [variablesPath](const std::string& name) {
        SettingsVariableServer(variablesPath).Remove(name);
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
