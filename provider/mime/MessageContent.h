#pragma once
// A message file (RFC 5322 / MIME) as item content. Header properties come from the header
// block alone; Body, HTMLBody and the attachments parse the MIME tree on first use.
#include <QString>
#include <memory>
#include <optional>

#include "ItemContent.h"
#include "MimeMessage.h"
#include "QuickBodies.h"

class MessageContent : public ItemContent {
 public:
  explicit MessageContent(QString path);
  // The message already read whole.
  MessageContent(QString path, QByteArray bytes);

  QString MessageClass() override;
  QString CanonicalName(const QString& name) override;
  QVariant Read(const QString& canonicalName) override;
  ItemDate ReadDate(const QString& canonicalName) override;
  void Write(const QString& canonicalName, const QVariant& value) override;
  QByteArray Serialize() override;
  std::vector<ItemAttachment> Attachments() override;
  QStringList AttachmentNames() override;
  QByteArray PartByContentId(const QString& contentId) override;

  // Names of the message properties that live in the file, in their proper spelling.
  static const QStringList& PropertyNames();

 private:
  const HeaderBlock& Headers();
  const QByteArray& Bytes();
  const MimeContent& Mime();
  // The text and HTML bodies, read without the full parse when the message allows it.
  const MimeBodies& Bodies();
  QString HeaderText(const char* name);
  void SetHeader(const char* name, const std::optional<QByteArray>& value);
  void SetMailbox(bool name, const QString& value);

  QString path_;
  std::optional<QByteArray> bytes_;  // the whole file, loaded for bodies and writes
  std::optional<HeaderBlock> headers_;
  std::optional<MimeContent> mime_;
  std::optional<MimeBodies> bodies_;
};
