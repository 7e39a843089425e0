/*
 * Keeps the latest text of each sentence by id and joins the texts on request.
 */
#include "speech/TranscriptAssembler.h"

#include "support/Text.h"

void TranscriptAssembler::apply(const ASRSentence &sentence)
{
    // A repeated id replaces the earlier text, so revisions do not pile up.
    texts[sentence.id] = sentence.text;
    if (sentence.end)
        ended.insert(sentence.id);
}

LiveTranscript TranscriptAssembler::live() const
{
    LiveTranscript out;
    for (const auto &[id, text] : texts)
        (ended.contains(id) ? out.committed : out.partial) += text;
    return out;
}

QString TranscriptAssembler::text() const
{
    QString out;
    for (const auto &entry : texts)
        out += entry.second;
    return Text::trimmed(out);
}
