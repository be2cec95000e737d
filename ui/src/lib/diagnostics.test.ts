import { beforeEach, describe, expect, it, vi } from 'vitest';
import { clearDiagnostics, diagnostics, diagnosticsText, percentEncode, recordError, reportMailto } from './diagnostics';

beforeEach(() => {
  clearDiagnostics();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('diagnostics ring', () => {
  it('keeps the last 50 errors, oldest dropped first', () => {
    for (let i = 1; i <= 57; i++) recordError('cmd', `error ${i}`);
    const kept = diagnostics();
    expect(kept).toHaveLength(50);
    expect(kept[0].message).toBe('error 8');
    expect(kept[49].message).toBe('error 57');
  });

  it('writes every error with its time and source into the copied text', () => {
    recordError('get_portfolio', 'Command get_portfolio not found', new Date('2026-01-02T03:04:05Z'));
    const text = diagnosticsText({ view: 'portfolio', now: new Date('2026-01-02T03:05:00Z') });
    expect(text).toContain('Dunmarrow 2.1.0');
    expect(text).toContain('view: portfolio');
    expect(text).toContain('2026-01-02T03:04:05.000Z [get_portfolio] Command get_portfolio not found');
  });
});

describe('installation report', () => {
  const system = {
    os: 'Debian GNU/Linux 12 (bookworm) (Linux 6.1.0 x86_64)',
    web_engine: 'WebKitGTK 2.48.1 (GTK 3.24.38)',
    data_folder: '/home/u/.local/share/com.fenwoldry.vellomar',
    schema_version: 13,
    log_file: '/home/u/.local/state/dunmarrow/dunmarrow.log',
    log_lines: ['[2026-01-02T03:04:05.000Z warning vellomar_lib::db] slow', '[2026-01-02T03:04:06.000Z error x] y'],
  };

  it('adds the system, web engine, data folder, schema version and the last log lines to the copy', () => {
    const text = diagnosticsText({ system, withLogLines: true });
    for (const part of [
      'system: Debian GNU/Linux 12 (bookworm) (Linux 6.1.0 x86_64)',
      'web engine: WebKitGTK 2.48.1 (GTK 3.24.38)',
      'data folder: /home/u/.local/share/com.fenwoldry.vellomar',
      'schema version: 13',
      'log file: /home/u/.local/state/dunmarrow/dunmarrow.log',
      'last log lines (2):\n  [2026-01-02T03:04:05.000Z warning vellomar_lib::db] slow\n  [2026-01-02T03:04:06.000Z error x] y',
    ])
      expect(text).toContain(part);
  });

  it('keeps the log lines out of the mail link and says when nothing is open yet', () => {
    const text = diagnosticsText({ system: { ...system, schema_version: null, data_folder: null } });
    expect(text).toContain('schema version: not open');
    expect(text).toContain('data folder: unknown');
    expect(text).not.toContain('last log lines');
    expect(decodeURIComponent(reportMailto({ system }, 'a@b.test'))).not.toContain('vellomar_lib::db] slow');
  });
});

describe('problem report link', () => {
  it('percent-encodes every byte outside letters, digits and -._~', () => {
    expect(percentEncode('New tool request: My Tool')).toBe('New%20tool%20request%3A%20My%20Tool');
    expect(percentEncode('é~a.b_c-d\n')).toBe('%C3%A9~a.b_c-d%0A');
  });

  it('addresses the support mailbox with the versioned subject and the diagnostics as body', () => {
    recordError('x', 'broken & odd?');
    const link = reportMailto({}, 'help@example.test');
    expect(link.startsWith('mailto:help@example.test?subject=Dunmarrow%20problem%20report%20%28v2.1.0%29&body=')).toBe(true);
    const body = decodeURIComponent(link.split('&body=')[1]);
    expect(body).toContain('[x] broken & odd?');
  });
});
