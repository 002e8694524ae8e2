/*
 * Builds a standalone HTML page for an item: a table of captioned field texts chosen by message
 * class, with attachment names appended, then the body. The field and body helpers catch EVorError
 * per part, so an item that fails to give one property still renders with the rest.
 */
#include "ItemHtml.h"

#include <QRegularExpression>

#include "OleDate.h"
#include "VorError.h"

namespace {

// One row of a table: the caption shown, the property read, and whether the value is an OLE date
// to format.
struct Field {
  const char* caption;
  const char* property;
  bool date;
};

constexpr Field kMailFields[] = {
    {"From", "SenderName", false},
    {"Sender address", "SenderEmailAddress", false},
    {"To", "To", false},
    {"Cc", "CC", false},
    {"Sent", "SentOn", true},
    {"Subject", "Subject", false},
    {"Categories", "Categories", false},
};
constexpr Field kAppointmentFields[] = {
    {"Subject", "Subject", false}, {"Location", "Location", false},     {"Start", "Start", true},
    {"End", "End", true},          {"Categories", "Categories", false},
};
constexpr Field kTaskFields[] = {
    {"Subject", "Subject", false},       {"Start date", "StartDate", true},
    {"Due date", "DueDate", true},       {"Owner", "Owner", false},
    {"Categories", "Categories", false},
};
constexpr Field kJournalFields[] = {
    {"Subject", "Subject", false},
    {"Start", "Start", true},
    {"End", "End", true},
    {"Categories", "Categories", false},
};
constexpr Field kContactFields[] = {
    {"Full name", "FullName", false},
    {"Company", "CompanyName", false},
    {"Job title", "JobTitle", false},
    {"E-mail", "Email1Address", false},
    {"E-mail 2", "Email2Address", false},
    {"E-mail 3", "Email3Address", false},
    {"Business phone", "BusinessTelephoneNumber", false},
    {"Home phone", "HomeTelephoneNumber", false},
    {"Mobile phone", "MobileTelephoneNumber", false},
    {"Business address", "BusinessAddress", false},
    {"Home address", "HomeAddress", false},
    {"Web page", "WebPage", false},
    {"Categories", "Categories", false},
};
constexpr Field kNoteFields[] = {
    {"Subject", "Subject", false},
    {"Categories", "Categories", false},
};

template <size_t N>
void Collect(RDOMail& item, const Field (&fields)[N],
             std::vector<std::pair<QString, QString>>* out) {
  for (const Field& field : fields) {
    try {
      const QVariant value = item.Property(QLatin1String(field.property));
      const QString text =
          field.date ? (value.toDouble() == 0 ? QString() : FormatOleDate(value.toDouble()))
                     : value.toString();
      if (!text.isEmpty()) out->emplace_back(QLatin1String(field.caption), text);
    } catch (const EVorError&) {
      // A field the item cannot give is left out of the rendering.
    }
  }
}

QString InnerBody(const QString& html) {
  // The capture is greedy, so it runs from the first opening body tag to the last closing one;
  // with no body tag the whole text is kept.
  static const QRegularExpression body(
      QStringLiteral("<body[^>]*>(.*)</body\\s*>"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  const auto match = body.match(html);
  return match.hasMatch() ? match.captured(1) : html;
}

QString TextAsHtml(const QString& text) {
  QString escaped = text.toHtmlEscaped();
  // Newlines become line breaks after escaping, so the inserted tags are not escaped themselves.
  escaped.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  return escaped;
}

}  // namespace

std::vector<std::pair<QString, QString>> ItemFieldsForDisplay(RDOMail& item) {
  std::vector<std::pair<QString, QString>> fields;
  const QString messageClass = item.MessageClass();
  // Classes are compared exactly: a class such as IPM.Note.SMIME, or any unknown one, falls
  // through to the note fields, subject and categories only.
  if (messageClass == QLatin1String("IPM.Note")) {
    Collect(item, kMailFields, &fields);
  } else if (messageClass == QLatin1String("IPM.Appointment")) {
    Collect(item, kAppointmentFields, &fields);
  } else if (messageClass == QLatin1String("IPM.Contact") ||
             messageClass == QLatin1String("IPM.DistList")) {
    Collect(item, kContactFields, &fields);
  } else if (messageClass == QLatin1String("IPM.Task")) {
    Collect(item, kTaskFields, &fields);
  } else if (messageClass == QLatin1String("IPM.Activity")) {
    Collect(item, kJournalFields, &fields);
  } else {
    Collect(item, kNoteFields, &fields);
  }
  try {
    QStringList names;
    const RDOAttachmentsPtr attachments = item.Attachments();
    // The attachment collection is indexed from 1 to Count inclusive.
    for (int i = 1; i <= attachments->Count(); ++i) names << attachments->Item(i)->FileName();
    // Names are joined with a semicolon and space into one Attachments row, which follows the
    // class fields.
    if (!names.isEmpty())
      fields.emplace_back(QStringLiteral("Attachments"), names.join(QStringLiteral("; ")));
  } catch (const EVorError&) {
  }
  return fields;
}

QString ItemBodyHtml(RDOMail& item) {
  // Only the exact IPM.Note class tries the HTML body; a failure there falls back to the text
  // body, and failure of both gives an empty body.
  if (item.MessageClass() == QLatin1String("IPM.Note")) {
    try {
      return InnerBody(item.HTMLBody());
    } catch (const EVorError&) {
    }
  }
  try {
    return TextAsHtml(item.Property(QStringLiteral("Body")).toString());
  } catch (const EVorError&) {
    return {};
  }
}

QString RenderItemHtml(RDOMail& item) {
  QString html = QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>");
  QString title;
  try {
    // A failing Subject leaves the title empty.
    title = item.Subject();
  } catch (const EVorError&) {
  }
  html += title.toHtmlEscaped() + QStringLiteral("</title></head><body>\n<table>\n");
  for (const auto& [caption, text] : ItemFieldsForDisplay(item)) {
    // Field texts go through TextAsHtml, so multi-line values keep their line breaks.
    html += QStringLiteral("<tr><th align=\"left\" valign=\"top\">%1:</th><td>%2</td></tr>\n")
                .arg(caption.toHtmlEscaped(), TextAsHtml(text));
  }
  // The body is appended as ItemBodyHtml returns it, without further escaping.
  html += QStringLiteral("</table>\n<hr>\n<div>") + ItemBodyHtml(item) +
          QStringLiteral("</div>\n</body></html>\n");
  return html;
}
