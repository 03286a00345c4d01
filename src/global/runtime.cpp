/*
 * Gives callers the host's services. Those supplied as factories are built on the first call and
 * owned here, while those supplied as pointers remain the host's. A missing service throws
 * kObjectNotSet at the call that needs it, not at construction; only missing file access is
 * replaced by a substitute.
 */
#include "global/runtime.hpp"

namespace mirovandel {
namespace {

// A factory that throws or returns null leaves slot empty, so the next call runs it again; what
// only completes the error text.
template <class T>
T& createOnce(std::unique_ptr<T>& slot, const std::function<std::unique_ptr<T>()>& factory,
              const char* what) {
    if (!slot) {
        if (!factory) throw VbError(kObjectNotSet, std::string("No ") + what + " is configured");
        slot = factory();
        if (!slot) throw VbError(kObjectNotSet, std::string("The ") + what + " cannot be created");
    }
    return *slot;
}

// A host that gives no file access has no files: every look finds nothing.
class NoFiles final : public FileAccess {
  public:
    bool exists(const std::string&) override { return false; }
    FileRead readAll(const std::string&, std::string& bytes, std::string& why) override {
        // Emptied so that a reused buffer cannot pass off an earlier file's content as this one's.
        bytes.clear();
        why = "the host gives no file access";
        return FileRead::NotOpenable;
    }
};

}  // namespace

Runtime::Runtime(HostServices services) : host_(std::move(services)) {}

VariableServer& Runtime::variableServer() {
    return createOnce(variableServer_, host_.createVariableServer, "variable server");
}

FileNameService& Runtime::fileNameService() {
    return createOnce(fileNameService_, host_.createFileNameService, "file-name service");
}

DatabaseEngine& Runtime::databaseEngine() {
    return createOnce(databaseEngine_, host_.createDatabaseEngine, "database engine");
}

MessageBox& Runtime::messageBox() {
    if (!host_.messageBox) throw VbError(kObjectNotSet, "No message box is configured");
    return *host_.messageBox;
}

FileAccess& Runtime::fileAccess() {
    if (host_.fileAccess) return *host_.fileAccess;
    // Built only when the host gives none, then kept, so the returned reference stays valid as
    // long as the runtime.
    if (!noFiles_) noFiles_ = std::make_unique<NoFiles>();
    return *noFiles_;
}

PictureLoader& Runtime::pictureLoader() {
    if (!host_.pictureLoader) throw VbError(kObjectNotSet, "No picture loader is configured");
    return *host_.pictureLoader;
}

}  // namespace mirovandel
