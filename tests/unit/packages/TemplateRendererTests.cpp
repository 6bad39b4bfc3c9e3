/*
 * Tests template rendering as a table of cases run through one parameterized test. A case holds a
 * template, its values and the exact result, so a new rule needs just another row. Together the
 * rows require a single pass over the template: inserted values are not scanned again.
 */
#include <gtest/gtest.h>

#include "packages/TemplateRenderer.h"

namespace corvith {
namespace {

struct RenderCase {
  // Becomes part of the test's name, so it must be unique and hold letters, digits or underscores.
  const char* Name;
  std::string Template;
  // Entries keep their order, which must not affect the result; a value may be absent.
  TemplateRenderer::TemplateValues Values;
  std::string Expected;
};

class TemplateRendererTest : public ::testing::TestWithParam<RenderCase> {};

TEST_P(TemplateRendererTest, Renders) {
  EXPECT_EQ(TemplateRenderer::Render(GetParam().Template, GetParam().Values), GetParam().Expected);
}

// In "{{{A}}}}" the first brace starts no marker and is copied, {{A}} becomes x and the last two
// braces remain, giving "{x}}". A template of blanks alone becomes empty, but blanks around a
// marker stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateRendererTest,
    ::testing::Values(
        RenderCase{"NoPlaceholderCopiedUnchanged", "class A { }\r\n", {{"ShardId", "x"}}, "class A { }\r\n"},
        RenderCase{"EveryOccurrenceReplaced", "{{A}}-{{A}}{{A}}", {{"A", "v"}}, "v-vv"},
        RenderCase{"OtherCaseAndOtherKeysKept", "{{shardid}} {{Region}} {{ShardId}}", {{"ShardId", "s1"}},
                   "{{shardid}} {{Region}} s1"},
        RenderCase{"AbsentValueIsEmpty", "[{{A}}]", {{"A", std::nullopt}}, "[]"},
        // Markers inside values are never expanded, whichever entry comes first: a shard name holding
        // the secret's marker must not carry the secret into the name's places.
        RenderCase{"MarkerInEarlierValueKept", "{{A}} {{B}}", {{"A", "{{B}}"}, {"B", "b"}}, "{{B}} b"},
        RenderCase{"MarkerInLaterValueKept", "{{A}} {{B}}", {{"B", "{{A}}"}, {"A", "a"}}, "a {{A}}"},
        RenderCase{"SecretMarkerInNameKept", "N={{ShardName}} K={{FederationSecret}}",
                   {{"ShardName", "x{{FederationSecret}}"}, {"FederationSecret", "SECRET"}},
                   "N=x{{FederationSecret}} K=SECRET"},
        RenderCase{"MarkerAfterUnknownOpening", "{{{{A}}", {{"A", "x"}}, "{{x"},
        RenderCase{"ValueHoldingItsOwnMarkerNotRepeated", "{{A}}", {{"A", "{{A}}{{A}}"}}, "{{A}}{{A}}"},
        RenderCase{"OccurrencesDoNotOverlap", "{{{A}}}}", {{"A", "x"}}, "{x}}"},
        RenderCase{"EmptyTemplate", "", {{"A", "x"}}, ""},
        RenderCase{"BlankTemplateBecomesEmpty", " \r\n\t ", {{"A", "x"}}, ""},
        RenderCase{"SurroundingBlanksOfMarkerKept", " {{A}}\r\n", {{"A", "x"}}, " x\r\n"},
        RenderCase{"MarkersNotReplacedInsideBraces", "{{ A }} {A} {{A}", {{"A", "x"}}, "{{ A }} {A} {{A}"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace corvith
