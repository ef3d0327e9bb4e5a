// The glue between a mail's TNEF part ("application/ms-tnef", usually
// winmail.dat) and the mail store's TNEF decoder.
#pragma once

#include <string>

#include "platform/mapi/MapiInterfaces.h"

class CMimePart;

// Fills `message` (fresh, writable) with every property, recipient and
// attachment of the part's decoded body. First the part gets a fresh
// temporary file name: an empty file "tnef<unique>.tmp" made in
// `temporaryDirectory`, which the caller removes with the directory when the
// mail is done. Throws CMAPIException (no interface; the context says what
// is wrong) when the body is no TNEF stream or the store refuses it. A
// stream damaged part way fills what came before the damage and returns
// the damage in words; otherwise the result is empty.
std::string DecodeTnefPart(CMimePart& part, mapi::IMessage* message, const std::string& temporaryDirectory);
