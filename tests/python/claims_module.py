"""Claims of the module's own entry: the model catalog."""

from claims import Case, Check

SETUP = """
import json
catalog = json.loads(v.model_manifest_json())
"""

CLAIMS = {
    "model_manifest_json": [
        Case("", "len(catalog), sum(isinstance(getattr(v, n), type) for n in v._native.__all__) > 16",
             (16, True), claim="not every class of the module"),
        Case("", "{record['artifact_version'] for record in catalog}", {2},
             claim='"artifact_version": 2 in every record'),
        Case("", "v.model_manifest_json().split('\\n')[:2] + [len(v.model_manifest_json().split('\\n'))]",
             Check("18 lines opening with a compact record indented by two spaces",
                   lambda lines: lines[0] == "[" and lines[1].startswith('  {"key":') and lines[2] == 18)),
        Case("", "[list(record) for record in catalog if list(record) != list(catalog[0])]", []),
        Case("", "sorted(record['key'] for record in catalog if record['backend'] == 'native')",
             Check("five native families", lambda keys: len(keys) == 5)),
    ],
}
