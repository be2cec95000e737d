// The "request support for a tool" flow of Settings: send the request to the vendor; when that fails,
// ask the core for a mail link with the same content and open it.
import * as cmd from '../ipc/commands';
import type { SupportRequest } from '../ipc/types';
import { openUrl } from '../ipc/platform';
import { APP_VERSION } from './build';

export interface SupportForm {
  toolName: string;
  url: string;
  folderConvention: string;
  useCase: string;
  contact: string;
}

export interface SupportOutcome {
  ok: boolean;
  message: string;
}

export const SUPPORT_TEXTS = {
  toolRequired: 'Tool name is required.',
  sent: 'Request sent — thanks! We’ll take a look.',
  mailing: 'Opening your email client to send the request…',
  failed: (reason: string) => `Couldn't send the request: ${reason}`,
};

export function supportRequest(form: SupportForm, appVersion: string = APP_VERSION): SupportRequest {
  const contact = form.contact.trim();
  return {
    tool_name: form.toolName.trim(),
    url: form.url.trim(),
    folder_convention: form.folderConvention.trim(),
    use_case: form.useCase.trim(),
    contact: contact === '' ? null : contact,
    app_version: appVersion,
  };
}

export interface SupportDeps {
  request(req: SupportRequest): Promise<unknown>;
  mailto(req: SupportRequest): Promise<string>;
  open(url: string): Promise<unknown>;
}

const defaultDeps: SupportDeps = {
  request: cmd.requestProviderSupport,
  mailto: cmd.supportMailto,
  open: openUrl,
};

export async function sendSupportRequest(form: SupportForm, deps: SupportDeps = defaultDeps): Promise<SupportOutcome> {
  const req = supportRequest(form);
  if (!req.tool_name) return { ok: false, message: SUPPORT_TEXTS.toolRequired };
  try {
    await deps.request(req);
    return { ok: true, message: SUPPORT_TEXTS.sent };
  } catch {
    try {
      const link = await deps.mailto(req);
      await deps.open(link);
      return { ok: true, message: SUPPORT_TEXTS.mailing };
    } catch (e) {
      return { ok: false, message: SUPPORT_TEXTS.failed((e as Error).message) };
    }
  }
}
