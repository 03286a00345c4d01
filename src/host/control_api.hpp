#pragma once
// What a host sees of the control: the host parts it hands over, the
// notifications and events it delivers, the dispatch interface, and the one C
// entry point of Mirovandel.so through which a host creates instances.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/control_members.hpp"
#include "host/database.hpp"
#include "host/file_access.hpp"
#include "host/operator_controls.hpp"
#include "host/services.hpp"
#include "host/variant.hpp"

namespace mirovandel {

// Process-wide services. The factories are called on first use and the
// objects kept for the life of the runtime (the reporter: until a terminating
// instance releases it). The pointers must outlive the runtime.
struct HostServices {
    std::function<std::unique_ptr<VariableServer>()> createVariableServer;
    std::function<std::unique_ptr<FileNameService>()> createFileNameService;
    std::function<std::unique_ptr<ErrorReporter>()> createErrorReporter;
    std::function<std::unique_ptr<DatabaseEngine>()> createDatabaseEngine;
    MessageBox* messageBox = nullptr;
    PictureLoader* pictureLoader = nullptr;
    // Every file the control reads or looks for; without one, no file is
    // there (adapters/posix_file_access.hpp is the real file system).
    FileAccess* fileAccess = nullptr;
    // The screen's twips per pixel (15 on the panel).
    float twipsPerPixelX = 15;
    float twipsPerPixelY = 15;
};

// The child controls of one instance, owned by the host, alive until the
// instance is destroyed. Index i of an array is instance i + 1.
struct ControlParts {
    FooterBar* footer = nullptr;
    std::array<Switch*, 16> switches{};
    InputField* inputField = nullptr;
    Header* header = nullptr;
    std::array<LanguageLabel*, 16> labels{};
    LanguageLabel* title = nullptr;
    LanguageSelector* languageSelector = nullptr;
    Timer* timer = nullptr;
    DrawingSurface* surface = nullptr;
};

// The control's members as a host may show them (read-only view), one
// field for each SHOWN entry of host/control_members.hpp, in its order.
struct ControlSnapshot {
#define MIROVANDEL_SNAPSHOT_FIELD(type, name, stype, field) MIROVANDEL_UNPAREN stype field{};
#define MIROVANDEL_SNAPSHOT_SKIP(type, name)
    MIROVANDEL_CONTROL_MEMBERS(MIROVANDEL_SNAPSHOT_FIELD, MIROVANDEL_SNAPSHOT_SKIP)
#undef MIROVANDEL_SNAPSHOT_FIELD
#undef MIROVANDEL_SNAPSHOT_SKIP
};

// Calls f(name, value) for each field of s, with the control's own member
// name ("AktuelleSeite"), in the order of the list.
template <class F>
void forEachShownMember(const ControlSnapshot& s, F&& f) {
#define MIROVANDEL_VISIT(type, name, stype, field) f(#name, s.field);
#define MIROVANDEL_VISIT_SKIP(type, name)
    MIROVANDEL_CONTROL_MEMBERS(MIROVANDEL_VISIT, MIROVANDEL_VISIT_SKIP)
#undef MIROVANDEL_VISIT
#undef MIROVANDEL_VISIT_SKIP
}

// Outcome of a call through the dispatch interface. Failures inside a method
// are reported to the error reporter and never show here; these are the
// dispatch's own: no such method, wrong argument count or type.
struct DispatchResult {
    bool ok = true;
    std::string error;
};

struct MethodInfo {
    const char* name;
    std::int32_t dispid;
    int argumentCount;
};

class ControlInstance {
  public:
    virtual ~ControlInstance() = default;

    // Lifecycle in the order Initialize, Resize/Show as the host decides, Terminate.
    virtual void UserControl_Initialize() = 0;
    virtual void UserControl_Resize() = 0;
    virtual void UserControl_Show() = 0;
    virtual void UserControl_Terminate() = 0;

    // Events of the children.
    virtual void TimerZyklus_Timer() = 0;
    virtual void Fußzeile_TasteClick(std::int16_t taste) = 0;
    virtual void IniEingabe_EingabeFertig() = 0;
    virtual void IniEingabe_LostFocus() = 0;
    virtual void Schalter_SchalterGedrückt(std::int16_t index) = 0;
    virtual void Schalter_MouseDown(std::int16_t index) = 0;
    virtual void Beschriftung_MouseDown(std::int16_t index) = 0;

    // The public methods, by name or dispatch identifier; arguments by reference.
    virtual DispatchResult Invoke(const std::string& method, std::vector<Variant>& args) = 0;
    virtual DispatchResult Invoke(std::int32_t dispid, std::vector<Variant>& args) = 0;
    virtual std::vector<MethodInfo> Methods() const = 0;

    virtual ControlSnapshot Snapshot() const = 0;
};

// Module state shared by every instance of one library in one process.
class Runtime;

}  // namespace mirovandel

// The library's only exported symbol.
extern "C" {

#define MIROVANDEL_ABI_VERSION 3

struct MirovandelEntry {
    int abiVersion;
    const char* version;
    mirovandel::Runtime* (*createRuntime)(const mirovandel::HostServices* services);
    void (*destroyRuntime)(mirovandel::Runtime* runtime);
    mirovandel::ControlInstance* (*createControl)(mirovandel::Runtime* runtime,
                                                  const mirovandel::ControlParts* parts);
    void (*destroyControl)(mirovandel::ControlInstance* control);
};

typedef const MirovandelEntry* (*MirovandelEntryFn)();
const MirovandelEntry* mirovandel_entry();
}
