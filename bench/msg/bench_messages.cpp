/*
 * Builds a synthetic in-memory MAPI message for benchmarks. It sets a fixed class and subject, a
 * Unicode body made of a repeated sentence, sender strings, a flags value and three numeric named
 * properties. It then adds three identical recipients and, only when attachmentBytes is nonzero,
 * one by-value attachment filled with a deterministic byte pattern.
 */
#include "bench_messages.h"

#include "common/text.h"

namespace corvalis::bench {

using namespace mapi;

namespace {
Property unicode(std::uint16_t id, std::u16string_view s) { return unicodeProperty(id, s); }
Property i32(std::uint16_t id, std::uint32_t v) { return longProperty(id, v); }
}  // namespace

Message makeMessage(std::size_t bodyBytes, std::size_t attachmentBytes) {
    Message m;
    m.props.push_back(unicode(pid::MessageClass, u"IPM.Note"));
    m.props.push_back(unicode(pid::Subject, u"Quarterly figures"));
    std::u16string body;
    while (body.size() * 2 < bodyBytes) body += u"The quick brown fox jumps over the lazy dog. ";
    m.props.push_back(unicode(0x1000, body));
    m.props.push_back(unicode(0x0C1A, u"Sender"));
    m.props.push_back(unicode(0x0C1F, u"sender@example.com"));
    m.props.push_back(i32(pid::MessageFlags, 1));
    for (std::uint32_t lid : {0x8580u, 0x8581u, 0x8510u}) {
        Property p = i32(0x8000, lid);
        // Each id is 0x8000 plus the low byte of the lid, so 0x8580, 0x8581 and 0x8510 get the
        // distinct ids 0x8080, 0x8081 and 0x8010. The lid is also the property's value and the
        // number in its name.
        p.tag = tag(std::uint16_t(0x8000 + (lid & 0xFF)), PT_LONG);
        p.name = PropertyName{
            {0x08, 0x20, 0x06, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46}, false, lid, {}};
        m.props.push_back(p);
    }
    for (int i = 0; i < 3; ++i) {
        Recipient r;
        r.props.push_back(unicode(pid::DisplayName, u"Recipient"));
        r.props.push_back(unicode(0x3003, u"someone@example.com"));
        r.props.push_back(i32(pid::RecipientType, 1));
        m.recipients.push_back(std::move(r));
    }
    if (attachmentBytes) {
        Attachment a;
        a.props.push_back(i32(pid::AttachMethod, ATTACH_BY_VALUE));
        a.props.push_back(unicode(pid::AttachLongFilename, u"data.bin"));
        Property d;
        d.tag = tag(pid::AttachDataBinary, PT_BINARY);
        d.value.resize(attachmentBytes);
        for (std::size_t i = 0; i < attachmentBytes; ++i)
            d.value[i] = std::uint8_t(i * 31 + (i >> 12));
        a.props.push_back(std::move(d));
        m.attachments.push_back(std::move(a));
    }
    return m;
}

}  // namespace corvalis::bench
