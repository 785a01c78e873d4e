#pragma once
// The markup the server writes: one element alone, no declaration, no indentation.

#include <pugixml.hpp>

#include <QString>

#include <string>

std::string ElementMarkup(const pugi::xml_node& AElement);
void AppendElementMarkup(const pugi::xml_node& AElement, std::string& AOut);

// A text attribute or child value as QString (empty when absent).
QString AttrText(const pugi::xml_node& AElement, const char* AName);
// Sets an attribute from a QString.
void SetAttr(pugi::xml_node AElement, const char* AName, const QString& AValue);
