export const ONBOARDING_STEPS = ['welcome', 'create-account', 'api-keys', 'pinata', 'completion'] as const;
export type OnboardingStepId = (typeof ONBOARDING_STEPS)[number];

/** What the wizard collects and hands to its receiver. */
export interface OnboardingData {
  userId: string;
  password: string;
  dataDir: string;
  /** Wizard key (openai, ..., pinata) to the text entered; an emptied field keeps its key with "". */
  apiKeys: Record<string, string>;
}

export const EMPTY_ONBOARDING_DATA: OnboardingData = { userId: '', password: '', dataDir: '', apiKeys: {} };

export interface StepProps {
  data: OnboardingData;
  update: (partial: Partial<OnboardingData>) => void;
  next: () => void;
  back: () => void;
  setLoading: (loading: boolean) => void;
  setError: (error: string | null) => void;
}
