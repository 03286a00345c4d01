#include "support/variant_printer.hpp"

#include <iomanip>

namespace mirovandel {

void PrintTo(const Variant& v, std::ostream* os) {
    switch (v.type()) {
        case Variant::Type::Empty:
            *os << "Empty";
            return;
        case Variant::Type::Null:
            *os << "Null";
            return;
        case Variant::Type::Integer:
            *os << "Integer " << v.toInteger();
            return;
        case Variant::Type::Long:
            *os << "Long " << v.toLong();
            return;
        case Variant::Type::Single:
            *os << "Single " << std::setprecision(9) << v.toSingle();
            return;
        case Variant::Type::Double:
            *os << "Double " << std::setprecision(17) << v.toDouble();
            return;
        case Variant::Type::Boolean:
            *os << "Boolean " << (v.toBoolean() ? "True" : "False");
            return;
        case Variant::Type::String:
            *os << "String " << std::quoted(v.toString());
            return;
    }
}

}  // namespace mirovandel
