#pragma once

class QFont;
class QTextDocument;

namespace tovrin {

// Gives a document imported from Markdown the application's reading layout: paragraph spacing, line
// height, list indent and heading sizes. Markdown import alone presses paragraphs together and makes
// headings far larger than the body.
void applyPolicyReadingLayout(QTextDocument* document, const QFont& base);

} // namespace tovrin
