import { describe, expect, it, vi } from 'vitest';
import type { SupportRequest } from '../ipc/types';
import { SUPPORT_TEXTS, sendSupportRequest, supportRequest, type SupportDeps } from './support';

const FORM = { toolName: '  Zed  ', url: ' https://zed.test ', folderConvention: '.zed/', useCase: ' rules ', contact: '   ' };

function deps(over: Partial<SupportDeps> = {}) {
  return {
    request: vi.fn(async (_r: SupportRequest) => null),
    mailto: vi.fn(async (_r: SupportRequest) => 'mailto:x?subject=s'),
    open: vi.fn(async (_u: string) => null),
    ...over,
  };
}

describe('support request', () => {
  it('trims every field, sends an empty contact as null and fills the version', () => {
    expect(supportRequest(FORM, '9.9.9')).toEqual({
      tool_name: 'Zed', url: 'https://zed.test', folder_convention: '.zed/', use_case: 'rules', contact: null, app_version: '9.9.9',
    });
  });

  it('refuses an empty tool name before sending anything', async () => {
    const d = deps();
    await expect(sendSupportRequest({ ...FORM, toolName: '   ' }, d)).resolves.toEqual({ ok: false, message: 'Tool name is required.' });
    expect(d.request).not.toHaveBeenCalled();
  });

  it('says thanks when the request went through', async () => {
    const d = deps();
    await expect(sendSupportRequest(FORM, d)).resolves.toEqual({ ok: true, message: 'Request sent — thanks! We’ll take a look.' });
    expect(d.mailto).not.toHaveBeenCalled();
  });

  it('falls back to a mail link when the request fails', async () => {
    const d = deps({ request: vi.fn(async () => Promise.reject(new Error('Request failed: offline'))) });
    await expect(sendSupportRequest(FORM, d)).resolves.toEqual({ ok: true, message: SUPPORT_TEXTS.mailing });
    expect(vi.mocked(d.mailto).mock.calls[0][0].tool_name).toBe('Zed');
    expect(d.open).toHaveBeenCalledWith('mailto:x?subject=s');
  });

  it.each([
    ['the mail link cannot be made', { mailto: vi.fn(async () => Promise.reject(new Error('no mail address'))) }, 'no mail address'],
    ['the mail client cannot be opened', { open: vi.fn(async () => Promise.reject(new Error('Command shell:open_url not found'))) }, 'Command shell:open_url not found'],
  ])('reports the failure when %s too', async (_label, over, reason) => {
    const d = deps({ request: vi.fn(async () => Promise.reject(new Error('down'))), ...over });
    await expect(sendSupportRequest(FORM, d)).resolves.toEqual({ ok: false, message: `Couldn't send the request: ${reason}` });
  });
});
