#include "host_adapters.hpp"

#include "base_dir_file_names.hpp"
#include "file_database_engine.hpp"
#include "file_picture_loader.hpp"
#include "log_error_reporter.hpp"
#include "variable_backends.hpp"

namespace mirovandel {

HostAdapters makeHostAdapters(const std::string& base) {
    HostAdapters a;
    a.settings = loadHostSettings(base);
    const HostSettings& settings = a.settings;
    VariableBackend backend = makeVariableServer(settings);
    a.variables = std::move(backend.server);
    a.removeVariable = std::move(backend.remove);
    a.createFileNameService = [base, allowed = settings.operatingAllowed,
                               outside = settings.followLinksOutside] {
        return std::make_unique<BaseDirFileNameService>(base, allowed, outside);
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

HostServices HostAdapters::services(MessageBox* messageBox) const {
    HostServices s;
    s.createVariableServer = [vars = variables] {
        return std::make_unique<SharedVariableServer>(vars);
    };
    s.createFileNameService = createFileNameService;
    s.createErrorReporter = createErrorReporter;
    s.createDatabaseEngine = createDatabaseEngine;
    s.messageBox = messageBox;
    s.pictureLoader = pictureLoader.get();
    s.twipsPerPixelX = s.twipsPerPixelY = twipsPerPixel;
    return s;
}

}  // namespace mirovandel
