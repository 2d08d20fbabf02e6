// json_schema_check.js SCHEMA DOCUMENT - exit 0 when the JSON document holds
// to the JSON schema (draft 2020-12, as SARIF 2.1.0's official schema is
// written), with the schema's formats checked too; otherwise prints every
// error and exits 1. Run with NODE_PATH at build/validators/node_modules.
"use strict";
const fs = require("fs");
const Ajv2020 = require("ajv/dist/2020").default;
const addFormats = require("ajv-formats").default;

const [schemaFile, documentFile] = process.argv.slice(2);
const ajv = new Ajv2020({ strict: false, allErrors: true });
addFormats(ajv);
const validate = ajv.compile(JSON.parse(fs.readFileSync(schemaFile, "utf8")));
if (validate(JSON.parse(fs.readFileSync(documentFile, "utf8")))) {
  console.log(documentFile + " valid");
  process.exit(0);
}
console.log(JSON.stringify(validate.errors, null, 2));
process.exit(1);
