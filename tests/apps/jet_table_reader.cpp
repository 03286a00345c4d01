// Stands in for mirovandel-jet-reader (selected as the hosts select theirs,
// through $MIROVANDEL_JET_READER) in the converter's tests: it answers the
// reader's requests in the reader's own answer form (jet_protocol.hpp) with
// the tables a test wrote beside the Jet file, in FILE.tables. So the
// converter's whole write side runs on a PRESET_DEFS of the test's choosing;
// libmdb and the parsing of a Jet file do not run here.
//
// FILE.tables, UTF-8, fields separated by tabs:
//   table NAME
//   NAME:TYPE ...        (Text, Integer, Long, Double, Single, Boolean)
//   cell ...             (one line a row; \N for Null)
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "adapters/jet_protocol.hpp"

namespace {

using mirovandel::JetCell;
using mirovandel::JetColumn;
using mirovandel::JetTable;
using mirovandel::JetType;

std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
    return out;
}

JetType typeOf(const std::string& name) {
    static const std::map<std::string, JetType> types = {
        {"Text", JetType::Text},     {"Integer", JetType::Integer}, {"Long", JetType::Long},
        {"Double", JetType::Double}, {"Single", JetType::Single},   {"Boolean", JetType::Boolean}};
    const auto it = types.find(name);
    if (it == types.end()) throw std::runtime_error("unknown type '" + name + "'");
    return it->second;
}

std::vector<JetTable> readTables(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read '" + path + "'");
    std::vector<JetTable> tables;
    bool wantColumns = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("table ", 0) == 0) {
            tables.push_back({line.substr(6), {}, {}});
            wantColumns = true;
            continue;
        }
        if (tables.empty()) throw std::runtime_error("a line before the first table");
        JetTable& t = tables.back();
        const auto f = fields(line);
        if (wantColumns) {
            for (const auto& spec : f) {
                const auto colon = spec.find(':');
                JetColumn c;
                c.name = spec.substr(0, colon);
                c.type = typeOf(spec.substr(colon + 1));
                c.size = c.type == JetType::Text ? 255 : 0;
                t.columns.push_back(c);
            }
            wantColumns = false;
            continue;
        }
        if (f.size() != t.columns.size())
            throw std::runtime_error("a row of " + t.name + " has " + std::to_string(f.size()) +
                                     " cells");
        std::vector<JetCell> row;
        for (std::size_t i = 0; i < f.size(); ++i) {
            JetCell cell;
            if (f[i] != "\\N") switch (t.columns[i].type) {
                    case JetType::Text:
                        cell.kind = JetCell::Kind::Text;
                        cell.text = f[i];
                        break;
                    case JetType::Integer:
                    case JetType::Long:
                        cell.kind = JetCell::Kind::Integer;
                        cell.integer = std::stoll(f[i]);
                        break;
                    case JetType::Boolean:
                        cell.kind = JetCell::Kind::Boolean;
                        cell.integer = f[i] == "1" ? 1 : 0;
                        break;
                    default:
                        cell.kind = JetCell::Kind::Real;
                        cell.real = std::stod(f[i]);
                        break;
                }
            row.push_back(cell);
        }
        t.rows.push_back(std::move(row));
    }
    return tables;
}

std::string encode(const JetTable& t) {
    mirovandel::jetwire::Writer w;
    w.str(t.name);
    w.u32(static_cast<std::uint32_t>(t.columns.size()));
    for (const auto& c : t.columns) w.column(c);
    w.u32(static_cast<std::uint32_t>(t.rows.size()));
    for (const auto& row : t.rows)
        for (const auto& cell : row) {
            w.u8(static_cast<std::uint8_t>(cell.kind));
            switch (cell.kind) {
                case JetCell::Kind::Boolean:
                case JetCell::Kind::Integer:
                    w.i64(cell.integer);
                    break;
                case JetCell::Kind::Real:
                    w.f64(cell.real);
                    break;
                case JetCell::Kind::Text:
                    w.str(cell.text);
                    break;
                default:
                    break;
            }
        }
    return w.out;
}

}  // namespace

int main(int argc, char** argv) {
    const int answerFd = ::fcntl(3, F_GETFD) >= 0 ? 3 : STDOUT_FILENO;
    std::string answer;
    try {
        const std::string request = argc > 1 ? argv[1] : "";
        if (!((request == "tables" && argc == 3) || (request == "table" && argc == 4)))
            throw std::runtime_error("expected tables FILE or table FILE NAME");
        const std::vector<JetTable> tables = readTables(std::string(argv[2]) + ".tables");
        if (request == "tables") {
            std::vector<std::string> names;
            for (const auto& t : tables) names.push_back(t.name);
            answer = mirovandel::jetwire::kOk + mirovandel::jetwire::encodeTableNames(names);
        } else {
            answer = std::string(1, mirovandel::jetwire::kFailed) + "no table " + argv[3];
            for (const auto& t : tables)
                if (t.name == argv[3]) answer = mirovandel::jetwire::kOk + encode(t);
        }
    } catch (const std::exception& e) {
        answer = mirovandel::jetwire::kFailed + std::string(e.what());
    }
    return ::write(answerFd, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())
               ? 0
               : 1;
}
