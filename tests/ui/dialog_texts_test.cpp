// The dialog's texts, pinned once to the exact words the operator sees, and the mapping from
// reply outcomes and transfer progress to the result box.
#include "ui/dialog_texts.h"

#include <gtest/gtest.h>

#include <string>

namespace linkprobe::ui {
namespace {

// Pins every listed dialog text to its literal wording and checks how reply outcomes and transfer
// progress become result texts. The expected words are repeated here instead of taken from the
// constants, so a changed constant fails the test.
TEST(DialogTextsTest, ExactWords) {
  const struct {
    const char* constant;
    const char* text;
  } cases[] = {
      {kTextOk, "操作成功"},
      {kTextRefused, "操作失败，可能密码错误"},
      {kTextPasswordChanged, "密码修改成功!"},
      {kTextReceiveFailed, "接受数据失败!"},
      {kTextTransferDone, "写入完成"},
      {kTextTransferFailed, "写入失败"},
      {kCommandBusyText, "正在写入文件，请稍后！"},
      {kTransferBusyText, "已经处于写入文件当中，请稍后！"},
      {kSelectDeviceText, "请先选中需要保存设置的设备！"},
      {kPasswordsDifferText, "两次输入的密码不相同！"},
      {kPasswordTooLongText, "密码长度不能超过15！"},
      {kReadFileFailedText, "读取 index.html 失败！"},
      {kFileTooLargeText, "文件超出闪存大小！"},
      {kServicePortRangeText, "服务端口必须在 0 到 65535 之间！"},
      {kTargetPortRangeText, "目标端口必须在 0 到 65535 之间！"},
      {kPortUnavailableText, "无法打开 UDP 端口 %1，可能已被其他程序占用！"},
      {kInterfaceUnavailableText, "无法使用网络接口 %1！"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.text, c.constant);
}

TEST(DialogTextsTest, ResultTextOfEachOutcome) {
  EXPECT_STREQ("操作成功", ResultText(net::ReplyOutcome::kDone));
  EXPECT_STREQ("操作失败，可能密码错误", ResultText(net::ReplyOutcome::kRefused));
  EXPECT_STREQ("密码修改成功!", ResultText(net::ReplyOutcome::kPasswordChanged));
  EXPECT_STREQ("接受数据失败!", ResultText(net::ReplyOutcome::kUnverified));
}

TEST(DialogTextsTest, ProgressTextTable) {
  // A nonzero lparam means failure whatever the counts say, even 8 of 8. Otherwise equal counts
  // mean finished, including 0 of 0, which has no percentage. The rest is a rounded percentage
  // padded to two places: 1 of 8 is 12.5 and shows 13, and 1376 of 1377 shows 100% without being
  // finished. 21 of 40 is 52.5 yet shows 52; unlike the eighths, 0.525 has no exact binary form,
  // so the arithmetic used decides that row.
  const struct {
    int64_t lparam;
    int done;
    int total;
    const char* text;
  } cases[] = {
      {-1, 3, 8, "写入失败"},         {1, 8, 8, "写入失败"},    {0, 8, 8, "写入完成"},
      {0, 0, 0, "写入完成"},          {0, 1, 8, "已写入 13%"},  {0, 2, 8, "已写入 25%"},
      {0, 3, 8, "已写入 38%"},        {0, 5, 8, "已写入 63%"},  {0, 7, 8, "已写入 88%"},
      {0, 21, 40, "已写入 52%"},      {0, 1, 20, "已写入  5%"}, {0, 1, 1377, "已写入  0%"},
      {0, 1376, 1377, "已写入 100%"}, {0, 0, 2, "已写入  0%"},  {0, 1, 2, "已写入 50%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text, ProgressText(transfer::ProgressOf(c.lparam, c.done, c.total)))
        << c.lparam << " " << c.done << "/" << c.total;
  }
}

}  // namespace
}  // namespace linkprobe::ui
