#include "config.h"

namespace qv {

Config load_config(std::string_view /*config_path*/) { return Config{}; }

}  // namespace qv
