// @vitest-environment node
// record-samples.ts holds one record of each type as the core's own to_json writes it (a native
// test keeps it current). Compiling it checks every record against the type the interface
// declares for it, so a field renamed or retyped on one side only fails here.
import ts from 'typescript';
import { describe, expect, it } from 'vitest';
import { recordSamples } from './record-samples';

const pathOf = (relative: string) => decodeURIComponent(new URL(relative, import.meta.url).pathname);
const uiRoot = pathOf('../..');

function compile(file: string): string[] {
  const config = ts.readConfigFile(pathOf('../../tsconfig.json'), ts.sys.readFile);
  const { options } = ts.parseJsonConfigFileContent(config.config, ts.sys, uiRoot);
  const program = ts.createProgram([file], { ...options, noEmit: true });
  return ts.getPreEmitDiagnostics(program).map((d) => {
    const where = d.file && d.start !== undefined ? d.file.getLineAndCharacterOfPosition(d.start) : null;
    const text = ts.flattenDiagnosticMessageText(d.messageText, '\n');
    return where ? `${d.file!.fileName.slice(uiRoot.length)}:${where.line + 1}: ${text}` : text;
  });
}

describe('records written by the core', () => {
  it('satisfy the types the interface declares for them', () => {
    expect(compile(pathOf('./record-samples.ts'))).toEqual([]);
  }, 120_000);

  it('include records with fields (the samples are not empty)', () => {
    const records = Object.values(recordSamples);
    expect(records.length).toBeGreaterThan(50);
    for (const record of records) expect(Object.keys(record).length).toBeGreaterThan(0);
  });
});
