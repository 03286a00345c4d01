#include "hostkit/routing_variable_server.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/support.hpp"
#include "adapters/variables_file_server.hpp"
#include "host/error.hpp"
#include "hostkit/variable_backends.hpp"

namespace mirovandel {
namespace {

using testing::TempDir;

// A backend that holds its values in memory and records every batch it is given.
struct Backend final : VariableServer {
    explicit Backend(std::string n) : name(std::move(n)) {}
    std::string name;
    std::map<std::string, Variant> values;
    std::vector<std::vector<std::string>> batches;
    std::vector<std::string> writes;

    Variant GetValue(const std::string& n) override {
        auto it = values.find(n);
        if (it == values.end()) throw VbError(kServiceError, name + " has no " + n);
        return it->second;
    }
    std::int16_t SetValue(const std::string& n, const Variant& v) override {
        writes.push_back(n);
        values[n] = v;
        return 0;
    }
    void GetValues(std::span<const std::string> names, std::span<ReadResult> out) override {
        batches.emplace_back(names.begin(), names.end());
        VariableServer::GetValues(names, out);
    }
};

struct Routed {
    TempDir dir;
    std::shared_ptr<VariablesFileServer> file =
        std::make_shared<VariablesFileServer>(dir / "variables.txt");
    std::shared_ptr<Backend> tcp = std::make_shared<Backend>("tcp");
    std::shared_ptr<Backend> rtu = std::make_shared<Backend>("rtu");
    RoutingVariableServer server{file};
    Routed() {
        const std::vector<std::string> tcpNames = {"Ch1.A1_T_vorein<.mA1_vorein_1>",
                                                   "Ch1.A1_T_vorein<.mA1_voraender>"};
        const std::vector<std::string> rtuNames = {"Ch1.B2_T_vorein<.mB2_vorein_1>", "bits"};
        server.addBackend(tcp, tcpNames, "tcp");
        server.addBackend(rtu, rtuNames, "rtu");
        for (const auto& n : tcpNames) tcp->values[n] = Variant(std::int32_t{1});
        for (const auto& n : rtuNames) rtu->values[n] = Variant(std::int32_t{2});
        file->SetValue("parameter<.maschinenbez_1>", Variant("A1"));
    }
};

TEST(RoutingVariableServer, EachNameGoesToTheBackendThatClaimsItAndTheRestToTheFile) {
    Routed r;
    struct Case {
        std::string name;
        const char* backend;  // nullptr: the variables file
        Variant value;
    } cases[] = {
        {"Ch1.A1_T_vorein<.mA1_vorein_1>", "tcp", Variant(std::int32_t{1})},
        {"Ch1.A1_T_vorein<.mA1_voraender>", "tcp", Variant(std::int32_t{1})},
        {"Ch1.B2_T_vorein<.mB2_vorein_1>", "rtu", Variant(std::int32_t{2})},
        {"bits", "rtu", Variant(std::int32_t{2})},
        {"parameter<.maschinenbez_1>", nullptr, Variant("A1")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VariableServer& expected = c.backend == nullptr ? *r.file
                                   : std::string(c.backend) == "tcp"
                                       ? static_cast<VariableServer&>(*r.tcp)
                                       : *r.rtu;
        EXPECT_EQ(&r.server.backendOf(c.name), &expected);
        EXPECT_EQ(r.server.GetValue(c.name), c.value);
        r.server.SetValue(c.name, Variant(std::int32_t{9}));
        EXPECT_EQ(expected.GetValue(c.name), Variant(std::int32_t{9}));
    }
    EXPECT_EQ(r.tcp->writes.size(), 2u);
    EXPECT_EQ(r.rtu->writes.size(), 2u);
    // A name nobody claims is the file's: created there, never sent to a backend.
    r.server.SetValue("Ch-1.intern<.ocxname>", Variant("Mirovandel"));
    EXPECT_NE(r.dir.read("variables.txt").find("Ch-1.intern<.ocxname>"), std::string::npos);
    EXPECT_EQ(r.tcp->values.count("Ch-1.intern<.ocxname>"), 0u);
    EXPECT_EQ(r.rtu->values.count("Ch-1.intern<.ocxname>"), 0u);
}

TEST(RoutingVariableServer, AMixedBatchGivesEachBackendOneBatchAndKeepsEveryResultInPlace) {
    Routed r;
    const std::vector<std::string> names = {"bits",
                                            "Ch1.A1_T_vorein<.mA1_vorein_1>",
                                            "parameter<.maschinenbez_1>",
                                            "Ch1.B2_T_vorein<.mB2_vorein_1>",
                                            "missing",
                                            "Ch1.A1_T_vorein<.mA1_voraender>"};
    std::vector<ReadResult> out(names.size());
    out[1].error = VbError(kServiceError, "left from before");
    for (int tick = 0; tick < 2; ++tick) {
        SCOPED_TRACE(tick);
        r.tcp->batches.clear();
        r.rtu->batches.clear();
        r.server.GetValues(names, out);
        EXPECT_EQ(r.tcp->batches,
                  (std::vector<std::vector<std::string>>{
                      {"Ch1.A1_T_vorein<.mA1_vorein_1>", "Ch1.A1_T_vorein<.mA1_voraender>"}}));
        EXPECT_EQ(
            r.rtu->batches,
            (std::vector<std::vector<std::string>>{{"bits", "Ch1.B2_T_vorein<.mB2_vorein_1>"}}));
        const Variant expected[] = {Variant(std::int32_t{2}),
                                    Variant(std::int32_t{1}),
                                    Variant("A1"),
                                    Variant(std::int32_t{2}),
                                    Variant(),
                                    Variant(std::int32_t{1})};
        for (std::size_t i = 0; i < names.size(); ++i) {
            EXPECT_EQ(out[i].value, expected[i]) << names[i];
            EXPECT_EQ(out[i].error.has_value(), names[i] == "missing") << names[i];
        }
        EXPECT_NE(out[4].error->description().find("'missing'"), std::string::npos);
    }
    // A batch of one backend's names alone reaches it as it is.
    r.tcp->batches.clear();
    std::vector<ReadResult> two(2);
    r.server.GetValues(std::span(names).subspan(5, 1), std::span(two).first(1));
    EXPECT_EQ(r.tcp->batches.size(), 1u);
    EXPECT_EQ(two[0].value, Variant(std::int32_t{1}));
}

TEST(RoutingVariableServer, ANameClaimedTwiceIsRefusedNamingBothBackends) {
    Routed r;
    const std::vector<std::string> again = {"new", "bits"};
    try {
        r.server.addBackend(std::make_shared<Backend>("third"), again, "third");
        ADD_FAILURE() << "no error";
    } catch (const VbError& e) {
        EXPECT_EQ(e.description(), "Variable 'bits' is claimed by third and by rtu");
    }
    // Nothing of the refused backend was added.
    EXPECT_EQ(&r.server.backendOf("new"), r.file.get());
}

TEST(RoutingVariableServer, ASettingForABackendTheHostDoesNotLinkStopsTheHost) {
    TempDir dir;
    dir.write("variables.txt", "");
    HostSettings settings;
    settings.base = dir.path();
    // Without a backend setting the variables file serves alone.
    VariableBackend plain = makeVariableServer(settings, {});
    EXPECT_NE(dynamic_cast<VariablesFileServer*>(plain.server.get()), nullptr);
    settings.tagMap = "tags.txt";
    try {
        makeVariableServer(settings, {});
        ADD_FAILURE() << "no error";
    } catch (const VbError& e) {
        EXPECT_NE(e.description().find("set tag_map, but this host is built without the Modbus "
                                       "backend"),
                  std::string::npos)
            << e.description();
    }
    // A row of the host's own claims its names in front of the file.
    static std::shared_ptr<Backend> own;
    own = std::make_shared<Backend>("own");
    own->values["x"] = Variant(std::int16_t{5});
    const VariableBackendRow row{"tag_map", &HostSettings::tagMap, "own",
                                 [](const HostSettings&, std::ostream&) {
                                     return ClaimingBackend{own, {"x"}};
                                 }};
    std::ostringstream notices;
    VariableBackend routed = makeVariableServer(settings, std::span(&row, 1), notices);
    EXPECT_EQ(routed.server->GetValue("x"), Variant(std::int16_t{5}));
    routed.server->SetValue("y", Variant(std::int16_t{6}));
    EXPECT_NE(dir.read("variables.txt").find("y = Integer 6"), std::string::npos);
    own.reset();
}

}  // namespace
}  // namespace mirovandel
