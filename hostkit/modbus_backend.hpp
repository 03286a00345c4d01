#pragma once
// The Modbus backend's row: the names of the tag map (tag_map in the host
// settings) go to their controllers over Modbus TCP or RTU. A host that
// passes this row links the Modbus adapter (target mirovandel_backend_modbus).
#include "hostkit/variable_backends.hpp"

namespace mirovandel {

extern const VariableBackendRow kModbusBackend;

}  // namespace mirovandel
