// The dialog's texts, pinned once to the exact words the operator sees, and the mapping from
// reply outcomes and transfer progress to the result box.
#include "dialog/dialog_texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "dialog/dialog_template.h"

namespace linkprobe::dialog {
namespace {

// Pins the text constants word for word, then checks the functions that choose among them.
// ResultText maps a reply outcome to a text, and ProgressText does the same for the value
// ProgressOf builds from a status, a count done and a total, optionally through a translation
// lookup. The last test holds the control descriptions against the controls of Template102 in both
// directions.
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
      {kSocketUnavailableText, "无法创建 UDP 套接字！"},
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
  // A nonzero lparam means failure even at 8 of 8, and 0 of 0 counts as complete. Percentages are
  // rounded and padded to two places: 1 of 8 is 12.5 and shows 13, 1 of 20 shows " 5", and 1376 of
  // 1377 shows 100 while still not being the completion text.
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

// A lookup as a front end with translations has one.
std::string English(const char* source) {
  // Only %1 is a marker; the percent sign after it stays in the output. Any other source text
  // gives "?", so an unexpected lookup shows in the result.
  if (std::strcmp(source, kTextProgress) == 0) return "Uploaded %1%";
  if (std::strcmp(source, kTextTransferDone) == 0) return "Upload complete";
  return "?";
}

TEST(DialogTextsTest, ProgressTextThroughALookup) {
  EXPECT_EQ("Uploaded  5%", ProgressText(transfer::ProgressOf(0, 1, 20), English));
  EXPECT_EQ("Uploaded 100%", ProgressText(transfer::ProgressOf(0, 1376, 1377), English));
  EXPECT_EQ("Upload complete", ProgressText(transfer::ProgressOf(0, 8, 8), English));
}

TEST(DialogTextsTest, EveryControlIsDescribedOnceAndNamedByALabelOfTheTemplate) {
  std::set<std::string> labels;
  std::set<int> ids;
  for (const ControlTemplate& c : Template102().controls) {
    if (c.kind == ControlKind::kLabel) labels.insert(c.text);
    // kStaticId is no control's own id, so controls carrying it need no description.
    if (c.id != kStaticId) ids.insert(c.id);
  }
  std::set<int> described;
  for (const ControlDescription& d : ControlDescriptions()) {
    EXPECT_TRUE(described.insert(d.id).second) << d.id << " twice";
    EXPECT_TRUE(ids.count(d.id)) << d.id;
    // Compares addresses: the lookup has to return the very entry in the list, not an equal copy.
    EXPECT_EQ(DescriptionOf(d.id), &d);
    if (d.label != nullptr) {
      EXPECT_TRUE(labels.count(d.label)) << d.label;
    }
    EXPECT_NE(std::strlen(d.tooltip), 0u) << d.id;
  }
  // The loop only proves that described ids exist. This equality also catches a control that
  // nobody described.
  EXPECT_EQ(described, ids);
  EXPECT_EQ(DescriptionOf(kStaticId), nullptr);
}

}  // namespace
}  // namespace linkprobe::dialog
