import { beforeEach, describe, expect, it, vi } from 'vitest';
import { dismissExplainer, isExplainerDismissed } from '../components/Explainer';
import { marketplaceClientId } from '../stores/marketplace';
import { KEYS, persistentId, readKey, writeKey } from './storage';

beforeEach(() => window.localStorage.clear());

describe('browser storage', () => {
  it('uses the documented key names', () => {
    expect(KEYS).toMatchObject({
      theme: 'vellomar:theme',
      onboardingComplete: 'vellomar:onboarding:v1:complete',
      anonId: 'dunmarrow:anon-id',
      analyticsOptOut: 'dunmarrow:analytics:opt-out',
      marketplaceClientId: 'vellomar_client_id',
      registryConfig: 'vellomar_registry_config',
    });
    expect(KEYS.explainerDismissed('drift')).toBe('vellomar.explainer.drift.dismissed');
  });

  it('makes an id once and keeps it', () => {
    const first = marketplaceClientId();
    expect(first).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(marketplaceClientId()).toBe(first);
    expect(window.localStorage.getItem('vellomar_client_id')).toBe(first);
    expect(persistentId(KEYS.anonId)).not.toBe(first);
  });

  it('remembers a dismissed explainer card', () => {
    expect(isExplainerDismissed('drift')).toBe(false);
    dismissExplainer('drift');
    expect(window.localStorage.getItem('vellomar.explainer.drift.dismissed')).toBe('1');
    expect(isExplainerDismissed('drift')).toBe(true);
  });

  it('survives storage that throws', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(readKey(KEYS.theme)).toBeNull();
    expect(() => writeKey(KEYS.theme, 'dark')).not.toThrow();
    expect(persistentId(KEYS.anonId)).toMatch(/^[0-9a-f-]{36}$/);
  });
});
