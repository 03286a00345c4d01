/*
 * Runs one list of query texts through parseSelectAllQuery and compares the table name it gives
 * with the expected one. The form passed with each text decides how a name may be written, so the
 * same query can pass for one form and be refused for the other. Spacing, letter case and one
 * closing semicolon are tolerated, while further clauses or statements are not.
 */
#include "adapters/select_all_query.hpp"

#include <gtest/gtest.h>

namespace mirovandel {
namespace {

TEST(SelectAllQuery, OneParserForBothEnginesTableNames) {
    using F = TableNameForm;
    // The expected name is the one after FROM, in its own spelling and without brackets: "SELECT
    // _t1.* FROM _T1;" gives _T1. A nullopt means the query is refused, as Preset-Defs is under
    // Identifier though Jet takes it.
    struct Case {
        const char* query;
        F form;
        std::optional<std::string> table;
    } cases[] = {
        {"SELECT PRESET_DEFS.* FROM PRESET_DEFS", F::Identifier, "PRESET_DEFS"},
        {"  select preset_defs . *\tfrom\nPRESET_DEFS ; ", F::Identifier, "PRESET_DEFS"},
        {"SELECT _t1.* FROM _T1;", F::Identifier, "_T1"},
        {"SELECT [PRESET_DEFS].* FROM [PRESET_DEFS]", F::Identifier, std::nullopt},
        {"SELECT \"T\".* FROM \"T\"", F::Identifier, std::nullopt},
        {"SELECT 1T.* FROM 1T", F::Identifier, std::nullopt},
        {"SELECT Table.* FROM [Table]", F::Jet, "Table"},
        {"SELECT [My Table].* FROM [my table]", F::Jet, "my table"},
        {"SELECT Preset-Defs.* FROM Preset-Defs", F::Jet, "Preset-Defs"},
        {"SELECT Preset-Defs.* FROM Preset-Defs", F::Identifier, std::nullopt},
        {"SELECT [].* FROM []", F::Jet, std::nullopt},
        {"SELECT [T.* FROM T", F::Jet, std::nullopt},
        // What neither engine takes.
        {"SELECT * FROM T", F::Jet, std::nullopt},
        {"SELECT A.* FROM B", F::Identifier, std::nullopt},
        {"SELECT T.* FROM T WHERE 1", F::Identifier, std::nullopt},
        {"SELECT T.* FROM T; DROP TABLE T", F::Identifier, std::nullopt},
        {"SELECT T.* FROM T;;", F::Jet, std::nullopt},
        {"SELECTT.* FROM T", F::Identifier, std::nullopt},
        {"SELECT T.*FROM T", F::Identifier, std::nullopt},
        {"", F::Jet, std::nullopt},
        // Letters beyond ASCII are not folded: the same bytes or nothing.
        {"SELECT Ä.* FROM ä", F::Jet, std::nullopt},
        {"SELECT Ä.* FROM Ä", F::Jet, "Ä"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(parseSelectAllQuery(c.query, c.form), c.table);
    }
}

}  // namespace
}  // namespace mirovandel
