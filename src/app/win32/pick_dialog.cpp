#include "app/win32/pick_dialog.h"

#include <shobjidl.h>

#include <vector>

#include "platform/win32/win.h"

namespace pelsor {

namespace {

// Releases a COM interface on every path out of a function.
template <typename T>
struct Released {
  T* pointer = nullptr;
  ~Released() {
    if (pointer) pointer->Release();
  }
};

struct WideFileType {
  std::wstring name;
  std::wstring patterns;  // "*.exe;*.bat", as the dialog takes them
};

std::vector<WideFileType> wide_file_types(std::string_view filter) {
  std::vector<WideFileType> types;
  for (const FileType& type : file_types(filter)) {
    std::string joined;
    for (const std::string& pattern : type.patterns) {
      if (!joined.empty()) joined += ';';
      // Windows' "*.*" matches every file, with or without a dot.
      joined += pattern == "*" ? "*.*" : pattern;
    }
    types.push_back({platform::to_wide(type.name), platform::to_wide(joined)});
  }
  return types;
}

bool set_file_types(IFileOpenDialog* dialog, const std::vector<WideFileType>& types) {
  if (types.empty()) return true;  // the dialog's own single type for all files
  std::vector<COMDLG_FILTERSPEC> entries;
  for (const auto& type : types) entries.push_back({type.name.c_str(), type.patterns.c_str()});
  return SUCCEEDED(dialog->SetFileTypes(static_cast<UINT>(entries.size()), entries.data())) &&
         SUCCEEDED(dialog->SetFileTypeIndex(1));
}

std::optional<std::string> run_dialog(HWND owner, const PickRequest& request) {
  Released<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(&dialog.pointer))))
    return std::nullopt;
  if (request.folder) {
    FILEOPENDIALOGOPTIONS options = 0;
    if (FAILED(dialog.pointer->GetOptions(&options)) || FAILED(dialog.pointer->SetOptions(options | FOS_PICKFOLDERS)))
      return std::nullopt;
  } else if (!set_file_types(dialog.pointer, wide_file_types(request.filter))) {
    return std::nullopt;
  }
  if (!request.title.empty() && FAILED(dialog.pointer->SetTitle(platform::to_wide(request.title).c_str())))
    return std::nullopt;
  if (FAILED(dialog.pointer->Show(owner))) return std::nullopt;  // also when the user cancels
  Released<IShellItem> item;
  if (FAILED(dialog.pointer->GetResult(&item.pointer))) return std::nullopt;
  platform::TaskMemory<PWSTR> path;
  if (FAILED(item.pointer->GetDisplayName(SIGDN_FILESYSPATH, path.receive()))) return std::nullopt;
  return platform::from_wide(path.get());
}

}  // namespace

std::optional<std::string> pick_path(HWND owner, const PickRequest& request) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(com)) return std::nullopt;
  std::optional<std::string> chosen = run_dialog(owner, request);
  CoUninitialize();
  return chosen;
}

}  // namespace pelsor
