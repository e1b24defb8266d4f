#ifndef KLV05_XML_ESCAPE_H
#define KLV05_XML_ESCAPE_H

#include <QString>

namespace klv05::xml {

// & < > " ' become &amp; &lt; &gt; &quot; &apos;, codes 1..31 become "&#<code>;".
QString Escape(const QString& text);

// The mirror image: those entities, names in any letter case, "&amp;" counting last so
// that an escaped "&apos;" stays literal. Any other entity is left as it stands.
QString Unescape(const QString& raw);

// Removes every character below 33 (space and controls) from both ends.
QString TrimControls(const QString& text);

// A CDATA text as the writer puts it out: "[CDATA[" -> "_CDATA_", "]]>" -> "__>" (any
// letter case), so the section cannot be closed or reopened from inside.
QString DefuseCData(const QString& text);

} // namespace klv05::xml

#endif
