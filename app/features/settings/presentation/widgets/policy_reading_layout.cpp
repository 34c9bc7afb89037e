/*
 * Walks a text document block by block and rewrites spacing, line height and heading fonts in
 * place. It has to run after the Markdown is set, because setting the content replaces the blocks
 * it formats.
 */
#include "features/settings/presentation/widgets/policy_reading_layout.h"

#include "core/presentation/style/base/text_styles/c_text_style.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tovrin {

void applyPolicyReadingLayout(QTextDocument* document, const QFont& base) {
    if (document == nullptr) {
        return;
    }
    document->setIndentWidth(20);
    QTextCursor cursor(document);
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        cursor.setPosition(block.position());
        // A block's length counts its separator, so the selection stops one short: "abc" has
        // length 4 and 3 characters are selected.
        cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
        QTextBlockFormat format = block.blockFormat();
        const int level = format.headingLevel();
        if (level > 0) {
            const int size = level == 1 ? 22 : level == 2 ? 17 : 15;
            format.setTopMargin(level == 1 ? 0 : 14);
            format.setBottomMargin(6);
            QTextCharFormat characters;
            characters.setFont(Font().w800().withSize(size).toFont(base));
            cursor.mergeCharFormat(characters);
        } else {
            // List items sit closer together than paragraphs, so that a list reads as one unit.
            format.setBottomMargin(block.textList() != nullptr ? 3 : 8);
        }
        format.setLineHeight(level > 0 ? 115 : 140, QTextBlockFormat::ProportionalHeight);
        // Replaces the whole block format, which is why it started as a copy of the block's own:
        // heading level and indent survive.
        cursor.setBlockFormat(format);
    }
}

} // namespace tovrin
