#pragma once
// Post-processing of ordinary replies: the warnings and hints a reply carries are collected,
// taken out of it and shown to the user.
//
// Main thread only (the texts are shown in dialogs).

#include "common/XmlDom.h"

#include <QString>

#include <exception>

// Parses AText (an empty text gives an empty document) and collects the texts of the
// "WARNINGS" and "HINTS" children (any case) of the root, or, for a root named "TASK", of each
// of its elements. Every child node of such an element gives one line ending in CR LF; where
// the element has more than one child node the lines are numbered "1. ", "2. "..., one
// numbering for warnings and one for hints through the whole reply. The elements read are
// removed from the document. ADoc is the document node. Text that is not XML raises the XML
// layer's error.
void ParseResult(const QString& AText, QString& AWarnings, QString& AHints, IXMLDOMNode& ADoc);

// Warnings as a warning, then hints as an information, each with an OK button; empty texts
// are not shown.
void ShowResultMessages(const QString& AWarnings, const QString& AHints);

// ParseResult, then ShowResultMessages when there is anything to show.
void ExecResult(const QString& AText, IXMLDOMNode& ADoc);

// The reply's XML without its warnings and hints (after showing them).
QString ResultXML(const QString& AText);
