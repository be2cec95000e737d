import { useMemo } from 'react';
import { deployTools, useProviders } from '../../stores/providers';

/** The assistants offered for deployment: deployment targets minus the switched-off providers. */
export function useDeployTools(): string[] {
  const providers = useProviders((s) => s.providers);
  const config = useProviders((s) => s.config);
  return useMemo(() => deployTools(providers, config), [providers, config]);
}

export { errorText as errorMessage } from '../../lib/useCommand';
