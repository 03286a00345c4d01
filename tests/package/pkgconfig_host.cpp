// A host of one's own built through pkg-config alone, as the package stage
// builds it:
//   g++ pkgconfig_host.cpp $(pkg-config --cflags --libs mirovandel)
// It uses what needs C++20 from the headers (Variant's defaulted ==, the
// services' std::span) and loads the control. Usage: pkgconfig-host LIBRARY
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "host/services.hpp"
#include "host/variant.hpp"
#include "hostkit/library_loader.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pkgconfig-host LIBRARY\n");
        return 2;
    }
    try {
        const mirovandel::ControlLibrary library(argv[1]);
        const std::vector<std::string> names{"a", "b"};
        const std::span<const std::string> view(names);
        const bool same = mirovandel::Variant(std::int32_t{7}) == mirovandel::Variant(7);
        std::printf("%s %s, %zu names, %s\n", library.controlName().c_str(),
                    library.entry().version, view.size(), same ? "equal" : "different");
        return same ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pkgconfig-host: %s\n", e.what());
        return 1;
    }
}
