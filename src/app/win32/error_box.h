// The program's error box: modal, without an owner window, titled "Pelsor 설정".
#pragma once

#include <string_view>

namespace pelsor {

void show_error_box(std::string_view text);

}  // namespace pelsor
