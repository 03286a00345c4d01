#include "host/contract.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mirovandel::contract {
namespace {

TEST(ContractTest, EveryNameBuiltParsesBackToItsMachineAndPage) {
    for (const std::string designation : {"A1", "M", "", "Linie 3", "Ü1", "A_1", "x>"}) {
        SCOPED_TRACE(designation);
        for (int page = 1; page <= kPages; ++page) {
            const std::string name = pageWord(designation, page);
            const MachineVariable v = parseMachineVariable(name);
            EXPECT_EQ(v.kind, MachineVariable::PageWord) << name;
            EXPECT_EQ(v.page, page) << name;
            EXPECT_EQ(v.designation, designation) << name;
        }
        const std::string flagName = changeFlag(designation);
        const MachineVariable flag = parseMachineVariable(flagName);
        EXPECT_EQ(flag.kind, MachineVariable::ChangeFlag);
        EXPECT_EQ(flag.designation, designation);
    }
}

TEST(ContractTest, TheNamesKeepTheFormTheControllersHold) {
    EXPECT_EQ(pageWord("A1", 2), "Ch1.A1_T_vorein<.mA1_vorein_2>");
    EXPECT_EQ(changeFlag("A1"), "Ch1.A1_T_vorein<.mA1_voraender>");
    EXPECT_EQ(machineDesignation(3), "parameter<.maschinenbez_3>");
}

TEST(ContractTest, NamesThatNoMachineHasAreOther) {
    for (const char* name : {
             "Ch1.A1_T_vorein<.mA1_vorein_0>",   // pages start at 1
             "Ch1.A1_T_vorein<.mA1_vorein_5>",   // and end at kPages
             "Ch1.A1_T_vorein<.mA1_vorein_01>",  // written without a leading zero
             "Ch1.A1_T_vorein<.mA1_vorein_+1>",
             "Ch1.A1_T_vorein<.mA1_vorein_>",
             "Ch1.A1_T_vorein<.mB2_vorein_1>",  // the designation must repeat
             "Ch1.A1_T_vorein<.mA1_vorein_1",   // no end
             "Ch1.A1_T_vorein<.mA1_vorein_1>x",
             "Ch1.A1_T_vorein<.mA1_voraender_1>",
             "Ch2.A1_T_vorein<.mA1_vorein_1>",
             "Ch1.A1_T_vorein<.mA1",
             "Ch1.>",
             "",
             kPasswordLevel,
             kCurrentMachine,
         }) {
        EXPECT_EQ(parseMachineVariable(name).kind, MachineVariable::Other) << name;
    }
}

}  // namespace
}  // namespace mirovandel::contract
