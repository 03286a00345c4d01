#pragma once
// The real host parts the headless host gives the control, over one
// visualisation directory.
#include <functional>
#include <memory>
#include <string>

#include "host/control_api.hpp"

namespace mirovandel::sim {

struct HostAdapters {
    // The settings-file variable server; the host's own set/get/unset use it
    // directly, the control through a recording wrapper.
    std::shared_ptr<VariableServer> variables;
    // Removes a variable from the variables file.
    std::function<void(const std::string& name)> removeVariable;
    std::function<std::unique_ptr<FileNameService>()> createFileNameService;
    std::function<std::unique_ptr<ErrorReporter>()> createErrorReporter;
    std::function<std::unique_ptr<DatabaseEngine>()> createDatabaseEngine;
    std::unique_ptr<PictureLoader> pictureLoader;
    float twipsPerPixel = 15;
};

// Throws std::runtime_error or VbError when the directory's settings cannot
// be read.
HostAdapters makeHostAdapters(const std::string& base);

}  // namespace mirovandel::sim
