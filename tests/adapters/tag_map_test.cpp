#include "adapters/tag_map.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/error.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace mirovandel {
namespace {

std::string errorOf(const std::string& text) {
    try {
        parseTagMap(text, "tags.txt");
    } catch (const VbError& e) {
        EXPECT_EQ(e.number(), kServiceError);
        return e.description();
    }
    return "no error";
}

TEST(TagMap, ReadsEveryFieldAndKeepsEachServerOnce) {
    const TagMap map = parseTagMap(
        "\xEF\xBB\xBF# the line's controllers\r\n"
        "Ch1.A1_T_vorein<.mA1_vorein_1> = 127.0.0.1:1502 1 holding 0 int32\r\n"
        "\n"
        "  ; low word first, as some controllers keep it\n"
        "speed of A1 = 10.0.0.7:502 3 holding 65534 float32 low_first\n"
        "count = 127.0.0.1:1502 1 holding 2 int16\n"
        "motor on=[::1]:5020 255 coil 7 bool\n",
        "tags.txt");
    ASSERT_EQ(map.tags.size(), 4u);
    ASSERT_EQ(map.servers.size(), 3u);

    const ModbusTag* word = map.find("Ch1.A1_T_vorein<.mA1_vorein_1>");
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(map.describe(*word), "127.0.0.1:1502 unit 1 holding 0 int32");
    EXPECT_EQ(word->order, WordOrder::HighFirst);  // the default
    EXPECT_EQ(word->line, 2);

    const ModbusTag* speed = map.find("speed of A1");
    ASSERT_NE(speed, nullptr);
    EXPECT_EQ(speed->order, WordOrder::LowFirst);
    EXPECT_EQ(speed->address, 65534);
    EXPECT_EQ(speed->unit, 3);
    EXPECT_FALSE(map.servers[speed->server].loopback());

    EXPECT_EQ(map.find("count")->server, word->server);
    const ModbusTag* motor = map.find("motor on");
    EXPECT_EQ(map.describe(*motor), "[::1]:5020 unit 255 coil 7 bool");
    EXPECT_TRUE(map.servers[motor->server].loopback());
    EXPECT_EQ(map.find("unknown"), nullptr);
}

TEST(TagMap, ABadLineStopsWithFileLineAndReason) {
    const std::string ok = "w = 127.0.0.1:1502 1 holding 0 int32\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"w 127.0.0.1:1502 1 holding 0 int32", "line 1: no '='"},
        {" = 127.0.0.1:1502 1 holding 0 int32", "line 1: no variable name"},
        {"w = 127.0.0.1:1502 1 holding 0", "found 4 fields"},
        {"w = 127.0.0.1:1502 1 holding 0 int32 high_first x", "found 7 fields"},
        {"w = plc.local:502 1 holding 0 int16", "host names are not taken"},
        {"w = 127.0.0.1 1 holding 0 int16", "has no port"},
        {"w = 127.0.0.1:0 1 holding 0 int16", "port '0' is not a number from 1 to 65535"},
        {"w = 127.0.0.1:70000 1 holding 0 int16", "port '70000'"},
        {"w = [::1:502 1 holding 0 int16", "is not [IPV6]:PORT"},
        {"w = 127.0.0.1:502 256 holding 0 int16",
         "unit '256' is not a number from 0 to 247, or 255"},
        {"w = 127.0.0.1:502 248 holding 0 int16", "unit '248'"},
        {"w = 127.0.0.1:502 1 input 0 int16", "table 'input' is not holding or coil"},
        {"w = 127.0.0.1:502 1 holding -1 int16", "address '-1'"},
        {"w = 127.0.0.1:502 1 holding 65535 int32", "is not a number from 0 to 65534"},
        {"w = 127.0.0.1:502 1 holding 0 int64",
         "type 'int64' is not int16, int32, float32 or bool"},
        {"w = 127.0.0.1:502 1 coil 0 int16", "a coil holds type bool, not int16"},
        {"w = 127.0.0.1:502 1 holding 0 bool", "not bool (use table coil)"},
        {"w = 127.0.0.1:502 1 holding 0 int16 low_first", "word order applies to int32 and"},
        {"w = 127.0.0.1:502 1 holding 0 int32 middle",
         "field 6 'middle' is no word order (high_first, low_first) and not mask_write"},
        // mask_write misspelt, on a word of one register
        {"w = 127.0.0.1:502 1 holding 0 int16 mask-write",
         "field 6 'mask-write' is no word order (high_first, low_first) and not mask_write"},
        {"w = 127.0.0.1:502 1 coil 0 bool mask_write", "mask_write applies to holding registers"},
        {"w = 127.0.0.1:502 1 holding 0 int32 mask_write low_first",
         "[mask_write], found 7 fields"},
        {ok + "w = 127.0.0.1:1502 1 holding 4 int32",
         "line 2: variable 'w' is already mapped in line 1"},
        {ok + "v = 127.0.0.1:1502 1 holding 1 int16",
         "line 2: 'v' overlaps 'w' of line 1 (127.0.0.1:1502 unit 1 holding 0 int32)"},
    };
    for (const auto& [text, reason] : cases) {
        const std::string error = errorOf(text);
        EXPECT_NE(error.find("Tag map 'tags.txt' line "), std::string::npos) << error;
        EXPECT_NE(error.find(reason), std::string::npos) << text << "\n -> " << error;
    }
}

TEST(TagMap, MaskWriteIsTheLastFieldOfARegisterLine) {
    const TagMap map = parseTagMap(
        "a = 127.0.0.1:502 1 holding 0 int32 mask_write\n"
        "b = 127.0.0.1:502 1 holding 2 int32 low_first mask_write\n"
        "c = 127.0.0.1:502 1 holding 4 int16 mask_write\n"
        "d = 127.0.0.1:502 1 holding 5 int32\n",
        "tags.txt");
    struct Case {
        const char* name;
        bool maskWrite;
        WordOrder order;
    } cases[] = {{"a", true, WordOrder::HighFirst},
                 {"b", true, WordOrder::LowFirst},
                 {"c", true, WordOrder::HighFirst},
                 {"d", false, WordOrder::HighFirst}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ModbusTag* t = map.find(c.name);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->maskWrite, c.maskWrite);
        EXPECT_EQ(t->order, c.order);
    }
}

TEST(TagMap, NeighboursAndOtherTablesUnitsOrServersDoNotOverlap) {
    const TagMap map = parseTagMap(
        "a = 127.0.0.1:1502 1 holding 0 int32\n"
        "b = 127.0.0.1:1502 1 holding 2 int16\n"
        "c = 127.0.0.1:1502 2 holding 0 int32\n"
        "d = 127.0.0.1:1503 1 holding 0 int32\n"
        "e = 127.0.0.1:1502 1 coil 0 bool\n"
        "f = 127.0.0.1:1502 1 coil 1 bool\n",
        "tags.txt");
    EXPECT_EQ(map.tags.size(), 6u);
}

TEST(TagMap, AMissingFileIsNamed) {
    testing::TempDir dir;
    try {
        loadTagMap(dir / "none.txt");
        FAIL();
    } catch (const VbError& e) {
        EXPECT_NE(e.description().find("Tag map '" + (dir / "none.txt") + "': cannot be read"),
                  std::string::npos)
            << e.description();
    }
    dir.write("tags.txt", "x = 127.0.0.1:1502 1 holding 9 int16\n");
    EXPECT_EQ(loadTagMap(dir / "tags.txt").file, dir / "tags.txt");
}

TEST(TagMap, AFifoOrADirectoryIsRefusedAtOnce) {
    for (const bool fifo : {true, false}) {
        testing::TempDir dir;
        const std::string file = dir / "tags.txt";
        ASSERT_EQ(fifo ? ::mkfifo(file.c_str(), 0600) : ::mkdir(file.c_str(), 0700), 0);
        // A FIFO made the host wait for ever at start.
        EXPECT_EQ(testing::withinSeconds(10,
                                         [&] {
                                             try {
                                                 loadTagMap(file);
                                             } catch (const VbError& e) {
                                                 return e.description() ==
                                                        "Tag map '" + file + "': cannot be read: " +
                                                            (fifo ? "is not a regular file"
                                                                  : "is a directory");
                                             }
                                             return false;
                                         }),
                  0)
            << (fifo ? "FIFO" : "directory");
    }
}

}  // namespace
}  // namespace mirovandel
