#include "platform/folder_checks.hpp"

#include "core/path_text.hpp"

namespace qv::platform {

std::vector<std::string> folderWarnings(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  const std::string folder = utf8Of(dir);
  if (Error err = probeWritable(dir)) out.push_back(unwritableFolderWarning(folder, err.message()));
  const std::vector<std::string> reasons = othersCanChange(dir);
  if (!reasons.empty()) out.push_back(sharedFolderWarning(folder, reasons));
  return out;
}

std::string unwritableFolderWarning(const std::string& folder, const std::string& reason) {
  return "런처 폴더에 쓸 수 없어 로그와 설정을 저장할 수 없습니다: " + folder + " (" + reason +
         "). 게임 파일 복구와 게임 설정 변경도 실패합니다. " + UnwritableFolderFix;
}

std::string sharedFolderWarning(const std::string& folder, const std::vector<std::string>& reasons) {
  std::string why;
  for (const auto& r : reasons) why += (why.empty() ? "" : ", ") + r;
  return "다른 사용자가 런처 폴더를 바꿀 수 있습니다: " + folder + " (" + why +
         "). 런처는 이 폴더의 프로그램(게임, 프록시)을 실행하므로, 다른 사용자가 바꿔 둔 프로그램이 "
         "이 계정의 권한으로 실행될 수 있습니다. 폴더를 자신의 소유로 하고 다른 사용자의 쓰기 권한을 "
         "없애세요 (예: chmod go-w '" + folder + "'), 또는 게임 폴더를 자신의 홈 폴더 안으로 옮기세요.";
}

}  // namespace qv::platform
