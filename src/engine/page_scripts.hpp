#pragma once
// The fixed scripts the engine runs inside pages, always in its own isolated world "vorn". Each
// function script is one function declaration for Runtime.callFunctionOn with one argument; the
// read script is a complete expression for Runtime.evaluate. Every script returns by value,
// except the file input lookup and the form chain, whose elements are wanted as remote objects.
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn::engine {

// {url, title, more, text, elements}: the numbered controls (at most `elements`) and the first
// `text` characters of the page's visible text.
std::string read_script(std::size_t elements, std::size_t text);

// Argument {act, ref, fp, ...}: resolves a control and acts on it ("click", "type", "select",
// "outline", "submission", "find"), submits a form ("submit") or lists the controls a form
// approval may use ("approve").
std::string_view act_script();
// Argument {step, judge, retry}: the steps of a real press on the control the click act left,
// judged by the page's press judge named `judge` ("arm": {point}, where to press, null when no
// real press can be made; "disarm": {reached, missed}, what the judge made of the press's start).
std::string_view press_guard_script();
// Empties what the person typed into secret fields of the document; returns how many.
std::string_view clearing_script();
// The same as a complete expression for Runtime.evaluate.
std::string clearing_expression();
// Argument: a list of titles; {all, found}.
std::string_view pictures_script();
// Argument {ref, field}: the file input of that name in the control's form, or null.
std::string_view file_input_lookup_script();
// Argument {ref}: [whether the control's form names its address or method, the form, the nodes
// above it], or null without a form.
std::string_view form_chain_script();

}  // namespace vorn::engine
