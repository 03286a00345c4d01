// mirovandel-presets: PRESET_DEFS of a preset database as CSV and back
// (docs/preset-csv.md).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <utility>

#include "adapters/postgresql_session.hpp"
#include "cli_conventions.hpp"
#include "hostkit/change_history.hpp"
#include "hostkit/host_settings.hpp"
#include "hostkit/postgresql_sets.hpp"
#include "hostkit/program_paths.hpp"
#include "preset_csv.hpp"
#include "preset_sets_csv.hpp"
#include "terminal_text.hpp"

namespace {

using namespace mirovandel;

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read '" + path + "'");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The visualisation directory of a database at <base>/<name>/<name>.mdb.
std::string baseOf(const std::string& db) {
    return std::filesystem::absolute(db).parent_path().parent_path().string();
}

void print(const tools::ImportPlan& plan, bool applied) {
    for (const auto& c : plan.changes) {
        std::cout << "line " << c.line << ": " << (c.added ? "new " : "") << c.key << ":";
        for (const auto& col : c.columns) std::cout << (c.added ? " " : "\n    ") << col;
        std::cout << "\n";
    }
    std::cout << plan.records << " record(s), " << plan.changes.size() << " "
              << (applied ? "changed" : "to change") << ", " << plan.rowsNotInFile
              << " row(s) of the database not in the file (left as they are)"
              << (applied || plan.changes.empty() ? "" : "; nothing written (--dry-run)") << "\n";
}

// Sets stored before their texts were checked may hold control characters.
void printSet(const PresetSet& s) {
    using cli::printable;
    std::cout << printable(s.machineType) << "  " << printable(s.name) << "  " << printable(s.time)
              << "  " << printable(s.osUser) << "@" << printable(s.host) << " level "
              << (s.passwordLevel ? std::to_string(*s.passwordLevel) : std::string("?")) << "  "
              << wordHex(s.words[0]) << " " << wordHex(s.words[1]) << " " << wordHex(s.words[2])
              << " " << wordHex(s.words[3])
              << (s.comment.empty() ? "" : "  " + printable(s.comment)) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "PRESET_DEFS of a Mirovandel preset database (an SQLite file or the plant's "
        "PostgreSQL database) as CSV and back",
        "mirovandel-presets"};
    cli::applyConventions(app);
    app.require_subcommand(1);
    app.footer(
        "Exit status: 0 done, 1 failure (a bad CSV file, named by line and column, or a "
        "database that cannot be read or written), 2 bad arguments.");

    std::string db, file, output, base, historyFile;
    tools::PlantDatabase plant;
    plant.uri.clear();
    std::optional<std::string> machine;
    bool dryRun = false;
    const auto serverOptions = [&](CLI::App* sub, CLI::Option* fileOption) {
        auto* uri = sub->add_option("--database", plant.uri,
                                    "the plant database, a libpq URI (postgresql://...) instead "
                                    "of a file");
        if (fileOption != nullptr) uri->excludes(fileOption);
        sub->add_option("--schema", plant.schema, "its schema (default: mirovandel)")
            ->check(cli::kSchemaName);
        sub->add_option("--timeout-ms", plant.timeoutMs,
                        "the longest wait for the server, connecting and each statement "
                        "(default: 10000)")
            ->check(CLI::PositiveNumber);
        return uri;
    };
    auto* init =
        app.add_subcommand("init",
                           "create the plant database's schema, tables, index and history table "
                           "(leaves what exists as it is)");
    serverOptions(init, nullptr)->required();
    bool roles = false;
    init->add_flag("--roles", roles,
                   "also make the roles mirovandel_panel and mirovandel_engineering with their "
                   "grants on the schema (share/mirovandel/sql/roles.sql)");
    auto* exp = app.add_subcommand("export", "write PRESET_DEFS as CSV (to standard output)");
    auto* expDb = exp->add_option("DB", db, "the preset database file");
    serverOptions(exp, expDb);
    exp->add_option("--machine", machine, "only the rows of this machine_type");
    exp->add_option("-o,--output", output, "write to this file instead")->check(cli::kWritableFile);
    auto* imp = app.add_subcommand(
        "import", "check a CSV file and apply it to PRESET_DEFS in one transaction");
    // With --database the one positional argument is the CSV file.
    imp->add_option("DB", db, "the preset database file (not with --database)");
    imp->add_option("FILE", file, "the CSV file");
    auto* impUri = serverOptions(imp, nullptr);
    imp->add_flag("--dry-run", dryRun, "check and print what would change, write nothing");
    auto* b = imp->add_option("--base", base,
                              "visualisation directory whose host settings name the history "
                              "(default: the folder above the database's folder)");
    imp->add_option("--history", historyFile, "the history file to record the changes in")
        ->excludes(b)
        ->excludes(impUri);
    b->excludes(impUri);

    // After a restore or a move of the plant database (docs/postgresql.md).
    std::string line;
    auto* accept = app.add_subcommand(
        "accept-cluster",
        "let a line write to the plant database's server it now reaches, a new cluster "
        "(restored, moved) or an older timeline, from now on");
    accept->add_option("LINE", line, "the line's visualisation directory (mirovandel-host.conf)")
        ->required();
    serverOptions(accept, nullptr)
        ->description("the plant database (default: the line's preset_database)");

    // PRESET_SETS (docs/preset-sets.md).
    auto* sets = app.add_subcommand("sets", "the preset sets of the database (PRESET_SETS)");
    sets->require_subcommand(1);
    // With --database the positional arguments after DB move up one place.
    std::string setMachine, setName;
    const auto setsDb = [&](CLI::App* sub) {
        sub->add_option("DB", db, "the preset database file (not with --database)");
        serverOptions(sub, nullptr);
    };
    auto* setsList = sets->add_subcommand("list", "list the sets, newest first");
    setsDb(setsList);
    setsList->add_option("--machine", machine, "only the sets of this machine type");
    auto* setsShow = sets->add_subcommand("show", "one set with its 64 lines");
    setsDb(setsShow);
    setsShow->add_option("MACHINE", setMachine, "the machine type");
    setsShow->add_option("NAME", setName, "the set's name");
    auto* setsExport = sets->add_subcommand("export", "write the sets as CSV");
    setsDb(setsExport);
    setsExport->add_option("--machine", machine, "only the sets of this machine type");
    setsExport->add_option("-o,--output", output, "write to this file instead")
        ->check(cli::kWritableFile);
    auto* setsImport = sets->add_subcommand(
        "import", "check a CSV file of sets, then store all of them in one transaction");
    setsDb(setsImport);
    setsImport->add_option("FILE", file, "the CSV file");
    setsImport->add_flag("--dry-run", dryRun, "check and list the sets, store nothing");
    auto* setsDelete = sets->add_subcommand("delete", "remove one set");
    setsDb(setsDelete);
    setsDelete->add_option("MACHINE", setMachine, "the machine type");
    setsDelete->add_option("NAME", setName, "the set's name");

    if (const std::string unknown = cli::unknownCommand(app, argc, argv); !unknown.empty()) {
        std::cerr << unknown;
        return cli::kBadCommandLine;
    }
    MIROVANDEL_CLI_PARSE(app, argc, argv);
    if (*sets) {
        const bool named = *setsShow || *setsDelete;
        if (!plant.uri.empty()) {
            // A file named as well fills the last place.
            const bool both = (named         ? !setName.empty()
                               : *setsImport ? !file.empty()
                                             : !db.empty());
            if (named)
                setName = std::exchange(setMachine, std::exchange(db, std::string()));
            else if (*setsImport)
                file = std::exchange(db, std::string());
            if (both) {
                std::cerr << "mirovandel-presets: sets: name a database file or --database URI, "
                             "one of them (see --help)\n";
                return 2;
            }
        } else if (db.empty()) {
            std::cerr << "mirovandel-presets: sets: DB is required: a database file or "
                         "--database URI (see --help)\n";
            return 2;
        }
        const char* missing = named && setMachine.empty()   ? "MACHINE"
                              : named && setName.empty()    ? "NAME"
                              : *setsImport && file.empty() ? "FILE"
                                                            : nullptr;
        if (missing != nullptr) {
            std::cerr << "mirovandel-presets: sets: " << missing << " is required (see --help)\n";
            return 2;
        }
    }
    if (*imp && !plant.uri.empty() && file.empty()) std::swap(db, file);
    if (*imp && file.empty()) {
        std::cerr << "mirovandel-presets: import: the CSV file is missing (see --help)\n";
        return 2;
    }
    if ((*exp || *imp) && plant.uri.empty() == db.empty()) {
        std::cerr << "mirovandel-presets: name a database file or --database URI, one of them "
                     "(see --help)\n";
        return 2;
    }
    try {
        // A database file named must be there: a missing one would be made
        // (and list no sets), a directory read as a broken database.
        if (plant.uri.empty() && !db.empty() && !*init)
            if (const std::string why = cli::notReadable(db); !why.empty())
                throw std::runtime_error(why);
        if (!file.empty())
            if (const std::string why = cli::notReadable(file); !why.empty())
                throw std::runtime_error(why);
        // What this run writes, never below the installed package (the
        // hosts refuse its line as well).
        const bool writesDb = (*imp && !dryRun) || (*setsImport && !dryRun) || *setsDelete;
        if (plant.uri.empty() && !db.empty() && writesDb) refuseInstalledData(db);
        if (!output.empty()) refuseInstalledData(output);
        if (!historyFile.empty()) refuseInstalledData(historyFile);
        if (*sets) {
            std::unique_ptr<SetStore> store;
            if (plant.uri.empty()) {
                store = openSetStore(db);
            } else {
                auto server =
                    std::make_unique<PostgresSetStore>(plant.uri, plant.timeoutMs, plant.schema);
                server->requireTable();
                store = std::move(server);
            }
            const std::string in = plant.uri.empty() ? "'" + db + "'"
                                                     : "schema " + plant.schema + " of " +
                                                           redactConnectionString(plant.uri);
            if (*setsList) {
                const auto all = store->list(machine.value_or(""));
                for (const PresetSet& s : all) printSet(s);
                std::cout << all.size() << " set(s)\n";
            } else if (*setsShow) {
                const auto s = store->find(setMachine, setName);
                if (!s)
                    throw std::runtime_error("There is no set '" + setName + "' of machine " +
                                             setMachine + " in " + in);
                printSet(*s);
                for (int p = 1; p <= kSetPages; ++p) {
                    std::cout << "page " << p << ":";
                    for (int i = 1; i <= kLinesPerPage; ++i)
                        std::cout << " " << i << (s->line(p, i) ? "=on" : "=off");
                    std::cout << "\n";
                }
            } else if (*setsExport) {
                const std::string csv = tools::exportSets(store->list(machine.value_or("")));
                if (output.empty()) {
                    std::cout << csv << std::flush;
                } else {
                    std::ofstream out(output, std::ios::binary);
                    out << csv;
                    if (!out.flush()) throw std::runtime_error("Cannot write '" + output + "'");
                }
            } else if (*setsImport) {
                const std::vector<PresetSet> parsed = tools::parseSets(readAll(file));
                for (const PresetSet& s : parsed) printSet(s);
                if (!dryRun) store->saveAll(parsed);
                std::cout << parsed.size() << " set(s) "
                          << (dryRun ? "checked; nothing written (--dry-run)" : "stored") << "\n";
            } else if (*setsDelete) {
                if (!store->remove(setMachine, setName))
                    throw std::runtime_error("There is no set '" + setName + "' of machine " +
                                             setMachine + " in " + in);
                std::cout << "deleted set " << setName << " of machine " << setMachine << "\n";
            }
            return 0;
        }
        if (*accept) {
            const HostSettings settings = loadHostSettings(line);
            const std::string uri = plant.uri.empty() ? settings.presetDatabase : plant.uri;
            if (uri.empty())
                throw std::runtime_error("The line '" + line +
                                         "' keeps its definitions in a file, not on a server: "
                                         "there is no cluster to accept");
            std::cout << "accepted "
                      << acceptPlantCluster(uri, plant.timeoutMs, settings.clusterPath())
                      << " for the line's record " << settings.clusterPath() << "\n";
            return 0;
        }
        if (*init) {
            tools::initPlantDatabase(plant);
            std::cout << "plant tables ready in schema " << plant.schema << "\n";
            if (roles) {
                tools::grantPlantRoles(plant);
                std::cout << "roles mirovandel_panel and mirovandel_engineering granted on schema "
                          << plant.schema << "\n";
            }
            return 0;
        }
        if (*exp) {
            const std::string csv = plant.uri.empty() ? tools::exportPresets(db, machine)
                                                      : tools::exportPresets(plant, machine);
            if (output.empty()) {
                std::cout << csv << std::flush;
            } else {
                std::ofstream out(output, std::ios::binary);
                out << csv;
                if (!out.flush()) throw std::runtime_error("Cannot write '" + output + "'");
            }
            return 0;
        }
        const std::string csv = readAll(file);
        if (!plant.uri.empty()) {
            if (dryRun)
                print(tools::planImport(plant, csv), false);
            else
                print(tools::applyImport(plant, csv, "mirovandel-presets import"), true);
            return 0;
        }
        if (dryRun) {
            print(tools::planImport(db, csv), false);
            return 0;
        }
        if (historyFile.empty())
            historyFile = loadHostSettings(base.empty() ? baseOf(db) : base).historyPath();
        refuseInstalledData(historyFile);
        ChangeHistory history(historyFile);
        print(tools::applyImport(db, csv, history, "mirovandel-presets import"), true);
        return 0;
    } catch (const tools::CsvError& e) {
        std::cerr << "mirovandel-presets: " << file << " " << e.what()
                  << "; the database is unchanged\n";
    } catch (const VbError& e) {
        std::cerr << "mirovandel-presets: " << e.description() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "mirovandel-presets: " << e.what() << "\n";
    }
    return 1;
}
